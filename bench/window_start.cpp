// Window mode's start: from starting the program to the interface page's first `call` answered
// (the page loads from the app scheme, the bridge posts, the dispatcher answers, the reply comes
// back). The peer, measured in the same run, is the program's tool-server mode started and ended
// at once (process start plus run time, no window). Needs a display (xvfb-run -a).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "core/files.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;

const char* kProbe = R"(const t = performance.now();
try { await window.__MORVANE_DESKTOP__.invoke("call", { cmd: "x", args: {} }); } catch (e) {}
return { pageToAnswerMs: performance.now() - t, sincePageStartMs: performance.now() };)";

void BM_WindowStartToFirstCall(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display");
    return;
  }
  morvane::files::TempDir home("morvane-bench-");
  fs::path probe = home.path() / "probe.js";
  std::ofstream(probe) << kProbe;
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                  "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                  "MORVANE_WINDOW_PROBE=" + probe.string(), "MORVANE_PORT=0",
                                  "MORVANE_WEB_TOKEN"};
  for (auto _ : state) {
    auto r = morvane::test::run_program({morvane::test::morvane_binary().string()}, "", env);
    if (r.out.find("[morvane] probe: ") == std::string::npos) {
      state.SkipWithError("no probe answer");
      return;
    }
  }
}
BENCHMARK(BM_WindowStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_PeerToolServerStartAndEnd(benchmark::State& state) {
  for (auto _ : state) {
    auto r = morvane::test::run_program({morvane::test::morvane_binary().string(), "--mcp"}, "");
    benchmark::DoNotOptimize(r.exit_code);
  }
}
BENCHMARK(BM_PeerToolServerStartAndEnd)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
