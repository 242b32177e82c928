// The art direction's reading of other projects' pages at an agent's start: eight design
// projects whose index.html names 5,000, 15,000 or 45,000 web-font families in its head and goes
// on with a large body. Peer: reading the same eight pages whole, which is the least a scan of
// every name would cost.
#include <benchmark/benchmark.h>

#include <map>

#include "context/directions.hpp"
#include "core/files.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

constexpr int kProjects = 8;

// Eight project folders with a page of `names` families and 8 MiB of body after them.
const std::vector<fs::path>& projects_with(int names) {
  static std::map<int, std::pair<files::TempDir*, std::vector<fs::path>>> made;
  auto& slot = made[names];
  if (slot.first == nullptr) {
    slot.first = new files::TempDir("bench-fonts-");
    for (int p = 0; p < kProjects; ++p) {
      fs::path folder = slot.first->path() / ("p" + std::to_string(p));
      fs::create_directories(folder);
      std::string page = "<!doctype html><html><head><link rel=stylesheet href=\"https://fonts.example/css2?";
      for (int i = 0; i < names; ++i) page += "family=Face+" + std::to_string(p) + "x" + std::to_string(i) + "&";
      page += "display=swap\"></head><body>";
      page += std::string(std::size_t{8} << 20, 'x');
      page += "</body></html>";
      files::write_file_atomic(folder / "index.html", page);
      slot.second.push_back(folder);
    }
  }
  return slot.second;
}

void BM_FontFamiliesOfEightProjects(benchmark::State& state) {
  const auto& folders = projects_with(static_cast<int>(state.range(0)));
  std::size_t kept = 0;
  for (auto _ : state) {
    kept = 0;
    for (const auto& f : folders) {
      if (kept >= context::kMaxFontFamilies) break;
      kept += context::page_font_families(f).size();
    }
  }
  state.counters["names"] = static_cast<double>(kept);
}
BENCHMARK(BM_FontFamiliesOfEightProjects)->Arg(5000)->Arg(15000)->Arg(45000)->Unit(benchmark::kMillisecond);

void BM_PeerReadingTheEightPagesWhole(benchmark::State& state) {
  const auto& folders = projects_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& f : folders) benchmark::DoNotOptimize(files::read_file(f / "index.html"));
  }
}
BENCHMARK(BM_PeerReadingTheEightPagesWhole)->Arg(5000)->Arg(15000)->Arg(45000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
