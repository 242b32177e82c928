// Window mode's start: from starting the program to the interface page's first `call` answered
// (the page loads from the app scheme, the bridge posts, the dispatcher answers, the reply comes
// back), with where the time goes: the moments the program records on its way (app/start_marks)
// and the page's own navigation timing, each phase as a counter in milliseconds; the program opens
// on a user's Home. Measured in the same run: the floor, a bare WebKitGTK window
// (bench_floor_window) from its start to its one small page loaded, the least a window of this
// toolkit and web engine takes here; and the program's tool-server mode started and ended at once
// (process start plus run time, no window). Needs a display (xvfb-run -a) and a session bus
// (dbus-run-session), as a desktop has; MORVANE_BENCH_BINARY runs another build of the program.
//
// The phases, in order (each from the end of the one before):
//   process_ms    the process started and the executable's libraries loaded (to main)
//   module_ms     the window module opened: GTK, WebKitGTK and the libraries under them
//   gtk_ms        GTK's start (display connection, settings, theme)
//   window_ms     the run time, the web context, the window and its web view, the load begun
//   setup_ms      the setup steps on the main thread (data folder, registry, web bridge, stores,
//                 built-ins check, theme)
//   webproc_ms    from the later of the two above to the page's first request reaching the app
//                 scheme: the web and network processes' start
//   document_ms   the page parsed up to its scripts (index.html, boot.js, the style sheets)
//   bundle_ms     the interface's bundle served, parsed and run, the application mounted
//   load_ms       the rest of the page's load (fonts, pictures)
//   call_ms       the probe's call answered
// first_call_ms is when the interface's own first call reached the program, home_ms when Home is
// usable (its status bar counts the projects and the splash is gone), exit_ms how long the
// program took to end after the window closed; all three from the start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "core/files.hpp"
#include "core/json.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;

const char* kProbe = R"(const t = performance.now();
try { await window.__MORVANE_DESKTOP__.invoke("call", { cmd: "x", args: {} }); } catch (e) {}
const answered = performance.now();
const nav = performance.getEntriesByType("navigation")[0] || {};
let home = null;
for (const until = answered + 20000; performance.now() < until; ) {
  const bar = document.querySelector(".statusbar");
  if (!document.getElementById("splash") && bar && /\bprojects?\b/.test(bar.textContent || "")) { home = performance.now(); break; }
  await new Promise((r) => requestAnimationFrame(r));
}
return { origin: performance.timeOrigin, callStart: t, answered, interactive: nav.domInteractive,
         contentLoaded: nav.domContentLoadedEventEnd, loaded: nav.loadEventEnd, home };)";

using morvane::bench::program_binary;

double number(const morvane::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : -1;
}

void BM_WindowStartToFirstCall(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display");
    return;
  }
  morvane::files::TempDir home("morvane-bench-");
  fs::path probe = home.path() / "probe.js";
  std::ofstream(probe) << kProbe;
  morvane::bench::make_users_home(home.path());
  std::vector<std::string> env = {"HOME=" + home.path().string(),
                                  "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                  "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                  "MORVANE_WINDOW_PROBE=" + probe.string(), "MORVANE_PORT=0",
                                  "MORVANE_WEB_TOKEN"};
  // The first start installs the built-in design systems and voices; the measured starts are the
  // ones a user makes every day.
  {
    morvane::bench::Program first({program_binary()}, env);
    if (!first.next_line("[morvane] probe: ", std::chrono::seconds(120))) {
      state.SkipWithError("no probe answer from the first start");
      return;
    }
    first.wait_exit(std::chrono::seconds(30));
  }
  std::map<std::string, double> sums;
  int runs = 0;
  for (auto _ : state) {
    morvane::bench::Program program({program_binary()}, env);
    // An older build prints no start line: the lines are taken as they come.
    std::optional<std::string> marks_line, probe_line;
    while (!probe_line) {
      auto line = program.next_line("[morvane] ", std::chrono::seconds(60));
      if (!line) break;
      if (line->rfind("start: ", 0) == 0) marks_line = line->substr(7);
      if (line->rfind("probe: ", 0) == 0) probe_line = line->substr(7);
    }
    if (!probe_line) {
      state.SkipWithError("no probe answer");
      return;
    }
    const double start = program.started_ms;
    program.wait_exit(std::chrono::seconds(30));
    const double ended = morvane::bench::epoch_ms();
    auto page = morvane::json::parse(*probe_line).value_or(morvane::Json::object());
    auto marks = morvane::json::parse(marks_line.value_or("{}")).value_or(morvane::Json::object());
    const double origin = number(page, "origin");
    auto at_page = [&](const char* key) {
      double v = number(page, key);
      return v < 0 || origin < 0 ? -1.0 : origin + v;
    };
    const double answered = at_page("answered");
    state.SetIterationTime((answered - start) / 1e3);

    // Each phase ends at its own moment; a moment the program did not record (an older build)
    // leaves its phase out and the next one counts from the moment before.
    std::vector<std::pair<const char*, double>> ends = {
        {"process_ms", number(marks, "main")},
        {"module_ms", number(marks, "window module loaded")},
        {"gtk_ms", number(marks, "gtk ready")},
        {"window_ms", number(marks, "window shown")},
        {"setup_ms", number(marks, "setup done")},
        {"webproc_ms", number(marks, "page requested")},
        {"document_ms", at_page("interactive")},
        {"bundle_ms", at_page("contentLoaded")},
        {"load_ms", at_page("loaded")},
        {"call_ms", answered},
    };
    double last = start;
    for (auto& [name, at] : ends) {
      if (at < 0) continue;
      sums[name] += std::max(0.0, at - last);
      last = std::max(last, at);
    }
    if (double first = number(marks, "first call"); first > 0) sums["first_call_ms"] += first - start;
    if (double h = at_page("home"); h > 0) sums["home_ms"] += h - start;
    sums["exit_ms"] += ended - answered;
    ++runs;
  }
  for (auto& [name, sum] : sums) state.counters[name] = sum / std::max(1, runs);
}
BENCHMARK(BM_WindowStartToFirstCall)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_FloorBareWindowStartToLoaded(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display");
    return;
  }
  for (auto _ : state) {
    morvane::bench::Program floor({morvane::bench::floor_binary()}, {});
    double loaded = 0;
    if (!floor.next_line("[floor] ready", std::chrono::seconds(60), &loaded)) {
      state.SkipWithError("the bare window did not load its page");
      return;
    }
    state.SetIterationTime((loaded - floor.started_ms) / 1e3);
  }
}
BENCHMARK(BM_FloorBareWindowStartToLoaded)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_PeerToolServerStartAndEnd(benchmark::State& state) {
  for (auto _ : state) {
    auto r = morvane::test::run_program({program_binary(), "--mcp"}, "");
    benchmark::DoNotOptimize(r.exit_code);
  }
}
BENCHMARK(BM_PeerToolServerStartAndEnd)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
