// The automatic check's page work on Debian's headless shell: three changed pages rendered and
// checked in one browser with the built-in checker, two full-page JPEGs taken for the art
// director (who is left out), the browser closed. Next to it, in the same run, the peer: the
// browser's own command-line capture (--headless --screenshot) of the same three pages, one
// browser start per page, which neither checks nor measures anything.
#include <benchmark/benchmark.h>

#include <sstream>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render/install.hpp"
#include "review/auto_check.hpp"
#include "review/changed_pages.hpp"
#include "servers/preview_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;

// A studio's case-study pages: a tall editorial layout with a grid of projects and a footer.
std::string page(const std::string& title, int sections) {
  std::ostringstream html;
  html << "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << title
       << "</title><style>body{margin:0;font:18px/1.6 Georgia,serif;color:#1d1b19;background:#f4efe6}"
          "header{padding:120px 8vw 80px;font-size:88px;line-height:1;letter-spacing:-.02em}"
          "section{display:grid;grid-template-columns:2fr 3fr;gap:48px;padding:64px 8vw;"
          "border-top:1px solid #1d1b19}h2{font-size:32px;margin:0}p{max-width:36em;margin:0 0 1em}"
          "footer{padding:64px 8vw;background:#1d1b19;color:#f4efe6}</style></head><body><header>"
       << title << "</header>";
  // The section count sets the page's height; the fixture asks for 6, 14 and 24, so the three
  // full-page heights differ.
  for (int i = 0; i < sections; ++i) {
    html << "<section><h2>Chapter " << i + 1
         << "</h2><div><p>The brief asked for a harbour authority that reads like a timetable: "
            "departures set in a tabular grid, the river's bends drawn as rules between "
            "chapters.</p><p>We cut the palette to tar, sail canvas and one signal orange.</p>"
            "</div></section>";
  }
  html << "<footer>Studio Aalst · Ghent</footer></body></html>";
  return html.str();
}

struct Fixture {
  files::TempDir folder{"morvane-bench-review-"};
  // Paths relative to the folder, used both to write the files and to name the pages to check. The
  // third holds a space, which a URL must carry escaped, so the peer takes its addresses from
  // page_check_address instead of joining strings.
  std::vector<std::string> pages = {"index.html", "work/harbour.html", "work/case study.html"};
  std::string base;
  Json options;
  Fixture() {
    core::start_runtime(0);
    fs::create_directories(folder.path() / "work");
    files::write_file_atomic(folder.path() / pages[0], page("Studio Aalst", 6));
    files::write_file_atomic(folder.path() / pages[1], page("The harbour as a timetable", 14));
    files::write_file_atomic(folder.path() / pages[2], page("A river in three chapters", 24));
    // The resolver gets its own copy of the path: it may be called while this constructor is still
    // running, when going through fixture() would wait on the unfinished static.
    fs::path root = folder.path();
    servers::configure_preview_servers([root](const std::string& id) -> std::optional<fs::path> {
      if (id != "bench") return std::nullopt;
      return root;
    });
    // The resolver has to be in place first, since it ties the id "bench" to the folder; for other
    // ids it returns nullopt.
    base = servers::ensure_preview_server("bench");
    options = review::checker_options(std::nullopt);
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ThreePageCheckWithScreenshots(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t shots = 0;
  for (auto _ : state) {
    review::PageCheckPlan plan;
    plan.pages = f.pages;
    plan.preview_base = f.base;
    plan.options = f.options;
    plan.screenshots = true;
    review::PagesChecked out = core::block_on(review::check_pages(std::move(plan)));
    // An error ends the loop before shots is updated, so the counter below keeps the number from
    // the last good pass, or 0 if there was none.
    if (out.last_error) {
      state.SkipWithError(out.last_error->c_str());
      break;
    }
    shots = out.screenshots.size();
  }
  state.counters["screenshots"] = static_cast<double>(shots);
}
BENCHMARK(BM_ThreePageCheckWithScreenshots)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_PeerBrowserCommandLineCaptures(benchmark::State& state) {
  Fixture& f = fixture();
  auto browser = render::find_renderer();
  if (!browser) {
    state.SkipWithError("no headless browser");
    return;
  }
  // Lives outside the loop, so each pass overwrites 0.png, 1.png and 2.png. The pictures are
  // numbered because some page names contain a slash.
  files::TempDir out("morvane-bench-review-shots-");
  for (auto _ : state) {
    for (std::size_t i = 0; i < f.pages.size(); ++i) {
      // A new profile folder for each start keeps the browser from reusing an earlier one's state.
      // Its scope ends after run_capture has returned, and making and removing it counts toward
      // the peer's time.
      files::TempDir profile("morvane-bench-review-profile-");
      core::ChildOptions opt;
      opt.argv = {browser->native(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                  "--user-data-dir=" + profile.path().string(), "--window-size=1440,900",
                  "--screenshot=" + (out.path() / (std::to_string(i) + ".png")).string(),
                  review::page_check_address(f.base, f.pages[i])};
      core::CaptureResult r = core::run_capture(opt, std::nullopt, std::chrono::seconds(60));
      // A break would leave only the inner loop, so the return ends the whole benchmark at the
      // first failed capture.
      if (!r.status.success()) {
        state.SkipWithError(("the browser's capture failed: " + r.status.text()).c_str());
        return;
      }
    }
  }
}
// Wall-clock time again, since the rendering is done in child processes that this thread's CPU
// time leaves out.
BENCHMARK(BM_PeerBrowserCommandLineCaptures)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
