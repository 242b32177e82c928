// The rendering engine on Debian's headless shell: launch to ready (browser started, DevTools
// page connected), a warm full-page PNG screenshot of a fixture page next to the same capture
// through playwright-core on the same executable in the same run, and one project thumbnail
// (launch, open, capture, write, teardown) as the background render makes it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "render_jobs/thumbnails.hpp"
#include "render/install.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace morvane;

// A design-like page taller than the viewport: headings, text, cards, gradients.
std::string fixture_page() {
  std::ostringstream html;
  html << "<!doctype html><html><head><meta charset=utf-8><style>"
          "body{margin:0;font:16px/1.5 sans-serif;color:#222;background:#fafafa}"
          "header{height:420px;background:linear-gradient(135deg,#4060ff,#ff6080);color:#fff;"
          "display:grid;place-items:center;font-size:56px;font-weight:700}"
          ".grid{display:grid;grid-template-columns:repeat(3,1fr);gap:24px;padding:48px}"
          ".card{background:#fff;border-radius:16px;box-shadow:0 8px 24px rgba(0,0,0,.12);"
          "padding:24px;min-height:220px}</style></head><body><header>Quarterly review</header>"
          "<section class=grid>";
  // Eighteen cards in three columns make six rows. A card is at least 220 + 2 × 24 = 268 px tall;
  // with five 24 px gaps, the grid's 96 px of padding and the 420 px header, the page is at least
  // 2244 px tall, well past the 800 px viewport the screenshot benchmark opens.
  for (int i = 0; i < 18; ++i) {
    html << "<div class=card><h2>Section " << i + 1
         << "</h2><p>Revenue grew across every region, led by the new subscription tiers and "
            "a stronger second half in the partner channel.</p></div>";
  }
  html << "</section></body></html>";
  return html.str();
}

struct Fixture {
  std::shared_ptr<net::HttpServer> server;
  std::string url;
  Fixture() {
    core::start_runtime(0);
    server = net::HttpServer::bind(0);
    net::Router router;
    // Static, so the handler can use the page without capturing it and still find it there when
    // requests arrive after this constructor has returned. The HTML is built once, outside the
    // timed loops.
    static const std::string page = fixture_page();
    router.add("GET", "/fixture.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", page);
    });
    server->serve(std::move(router));
    // Binding to port 0 leaves the choice of a free port to the system, so the address can be put
    // together only after bind.
    url = "http://127.0.0.1:" + std::to_string(server->port()) + "/fixture.html";
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LaunchToReady(benchmark::State& state) {
  // Called for its side effect, the started runtime; the fixture page is not opened here.
  fixture();
  for (auto _ : state) {
    auto session = core::block_on(render::launch_renderer());
    // Closing is left off the clock, so the figure covers the launch alone; BM_Teardown times the
    // other half. Each pass must still close its session, or twenty browsers would pile up.
    state.PauseTiming();
    render::close_browser(session);
    state.ResumeTiming();
  }
}
// Wall-clock time is used because the work happens in the browser's process, which this thread's
// CPU time does not count.
BENCHMARK(BM_LaunchToReady)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Teardown(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    state.PauseTiming();
    auto session = core::block_on(render::launch_renderer());
    state.ResumeTiming();
    render::close_browser(session);
  }
}
BENCHMARK(BM_Teardown)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

asio::awaitable<std::size_t> full_page_png(render::RenderingSession& s) {
  Json clip = co_await render::full_page_clip(s);
  Json params = Json::object();
  params["format"] = "png";
  params["clip"] = std::move(clip);
  // The clip reaches below the viewport, and DevTools needs this flag to draw the part that lies
  // outside it.
  params["captureBeyondViewport"] = true;
  auto capture = render::capture_screenshot(s, std::move(params));
  std::string png = co_await std::move(capture);
  co_return png.size();
}

void BM_FullPageScreenshotWarm(benchmark::State& state) {
  auto& f = fixture();
  auto session = core::block_on(render::launch_renderer());
  core::block_on(render::open_page(session, f.url, 1280, 800, 1));
  for (int i = 0; i < 3; ++i) core::block_on(full_page_png(session));  // warm-up
  std::size_t bytes = 0;
  for (auto _ : state) bytes = core::block_on(full_page_png(session));
  state.counters["png_bytes"] = static_cast<double>(bytes);
  render::close_browser(session);
}
BENCHMARK(BM_FullPageScreenshotWarm)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The peer: playwright-core's page.screenshot({fullPage: true}) on the same executable and page.
void BM_PeerPlaywrightFullPageScreenshotWarm(benchmark::State& state) {
  auto& f = fixture();
  const fs::path module = fs::path(MORVANE_SOURCE_DIR) / "tests/browser/node_modules/playwright-core";
  const auto exe = render::find_renderer();
  if (!fs::exists(module) || !exe) {
    state.SkipWithError("needs playwright-core (npm ci in tests/browser) and the headless shell");
    return;
  }
  // The registration fixes this at 30. The script gets the number as its last argument, and it
  // times the captures itself.
  const int count = static_cast<int>(state.max_iterations);
  auto r = test::run_program({"node", std::string(MORVANE_SOURCE_DIR) + "/bench/render_playwright.cjs",
                              module.string(), exe->string(), f.url, std::to_string(count)},
                             "", {}, std::chrono::seconds(120));
  std::vector<double> ms;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ms.push_back(std::stod(line));
  }
  // The loop below takes one time per iteration without a bounds check, so a run that printed 29
  // times for 30 iterations has to stop here.
  if (r.exit_code != 0 || ms.size() != static_cast<std::size_t>(count)) {
    state.SkipWithError(("playwright run failed: " + r.err).c_str());
    return;
  }
  std::size_t i = 0;
  // Nothing is run here: each pass reports one time already taken by the script, turned from
  // milliseconds to seconds. A line of 85 becomes 0.085, and UseManualTime makes that the reported
  // time.
  for (auto _ : state) state.SetIterationTime(ms[i++] / 1000.0);
}
BENCHMARK(BM_PeerPlaywrightFullPageScreenshotWarm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseManualTime();

void BM_ThumbnailOfAProject(benchmark::State& state) {
  auto& f = fixture();
  files::TempDir data("morvane-bench-thumbs-");
  fs::create_directories(data.path() / "thumbs");
  for (auto _ : state) {
    std::vector<render_jobs::ThumbnailJob> jobs = {
        {"bench-project", f.url, data.path() / "thumbs" / "bench-project.jpg"}};
    core::block_on(render_jobs::render_thumbnails(std::move(jobs)));
    // Each picture from a cold start: the browser the render keeps waiting is ended with it.
    core::block_on(render_jobs::end_thumbnail_browser());
  }
  // Every pass writes the same path, so one look after the loop is enough to notice that no
  // picture was ever made.
  if (!fs::exists(data.path() / "thumbs" / "bench-project.jpg")) state.SkipWithError("no picture");
}
BENCHMARK(BM_ThumbnailOfAProject)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
