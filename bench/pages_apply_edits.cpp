// Edit-mode saves on a 1 MB page: apply_edits with 50 edits (25 text changes, half of which are
// found only in their element form after <body, and 25 style edits merged into an edits block of
// 20 rules), and the whole save of the page file (read, apply, crash-safe write). Peers, in the
// same run: 50 searches for a text that isn't in the page plus one copy of it; and the same
// searches, splices and copy done by hand in one buffer, the least any splicing by search must do.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/files.hpp"
#include "pages/edits.hpp"
#include "pages/storage.hpp"

using namespace morvane;

namespace {

std::string make_page() {
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n"
      "    <title>Long page</title>\n    <style id=\"morvane-edits\">\n"
      "/* Edits made in Morvane's Edit mode. */\n";
  for (int r = 0; r < 20; ++r) {
    page += "#s" + std::to_string(r) + " h2 { color: #333 !important; margin: 0 0 8px !important; }\n";
  }
  page += "</style>\n  </head>\n  <body>\n";
  for (int i = 0; page.size() < 1024 * 1024 - 200; ++i) {
    const std::string n = std::to_string(i);
    page += "    <section id=\"s" + n + "\"><h2>Heading " + n + "</h2><p>Paragraph " + n +
            " tells the story of the harbour &amp; its boats, with enough words to fill a line.</p>"
            "</section>\n";
  }
  page += "  </body>\n</html>\n";
  return page;
}

std::vector<pages::Edit> make_edits() {
  std::vector<pages::Edit> edits;
  for (int k = 0; k < 25; ++k) {
    // "Heading 1" is also the start of "Heading 10", "Heading 100", ...: only its element form
    // (">Heading 1<") is unique, so these take the second pass.
    const std::string n = std::to_string(k * 37 + 1);
    edits.push_back({"#s" + n + " h2", {}, pages::TextChange{"Heading " + n, "Title " + n}});
  }
  for (int k = 0; k < 25; ++k) {
    edits.push_back({"#s" + std::to_string(k * 3) + " h2",
                     {{"color", "#" + std::to_string(100 + k)}, {"font-size", std::to_string(20 + k) + "px"}},
                     std::nullopt});
  }
  return edits;
}

const std::string& page() {
  static const std::string* p = new std::string(make_page());
  return *p;
}
const std::vector<pages::Edit>& edits() {
  static const auto* e = new std::vector<pages::Edit>(make_edits());
  return *e;
}

void BM_ApplyEdits(benchmark::State& state) {
  for (auto _ : state) {
    auto result = pages::apply_edits(page(), edits());
    benchmark::DoNotOptimize(result.page.data());
    if (!result.unapplied.empty()) state.SkipWithError("a text change found no place");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
  state.counters["page_bytes"] = static_cast<double>(page().size());
  state.counters["edits"] = static_cast<double>(edits().size());
}
BENCHMARK(BM_ApplyEdits)->Unit(benchmark::kMillisecond);

void BM_SavePageFile(benchmark::State& state) {
  files::TempDir dir("pages-bench-");
  const auto file = dir.path() / "index.html";
  for (auto _ : state) {
    state.PauseTiming();
    files::write_file_atomic(file, page());
    state.ResumeTiming();
    auto result = pages::apply_edits(pages::read_text_file(file), edits());
    pages::write_whole_file(file, result.page);
  }
}
BENCHMARK(BM_SavePageFile)->Unit(benchmark::kMillisecond);

void BM_PeerFiftySearchesAndACopy(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t found = 0;
    for (int k = 0; k < 50; ++k) {
      found += page().find("Absent text " + std::to_string(k)) != std::string::npos;
    }
    std::string copy = page();
    benchmark::DoNotOptimize(copy.data());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
}
BENCHMARK(BM_PeerFiftySearchesAndACopy)->Unit(benchmark::kMillisecond);

// The same work done by hand in one buffer: 50 whole-page scans for element-form texts (">x<",
// the kind of needle the second pass looks for), 25 splices that change the length, and one copy
// with a block put in.
void BM_PeerScansAndSplices(benchmark::State& state) {
  for (auto _ : state) {
    std::string buffer = page();
    std::size_t found = 0;
    for (int k = 0; k < 50; ++k) {
      const std::string needle = ">Absent " + std::to_string(k) + "<";
      found += ::memmem(buffer.data(), buffer.size(), needle.data(), needle.size()) != nullptr;
    }
    for (int k = 0; k < 25; ++k) buffer.replace(buffer.size() / 2 + k * 100, 9, "Title");
    std::string out;
    out.reserve(buffer.size() + 2000);
    out.append(buffer, 0, 300).append(2000, ' ').append(buffer, 300);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PeerScansAndSplices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
