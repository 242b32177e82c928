// Window mode's memory at rest: the program at a user's Home (the first-run screen done) after the
// built-in design systems and voices are installed (a first start installs them and makes their
// pictures; the measured starts are the next ones), against the floor measured in the same run: a
// bare WebKitGTK window showing one small page (bench/floor/bare_window.cpp). Each is measured
// alone, one after the other, three rounds each: the proportional set size (PSS,
// /proc/<pid>/smaps_rollup) of the window's process, its web process and its network process, once
// the tree has settled (no process of the program's own besides them, such as a thumbnail browser,
// and the sum steady for three seconds). Counters in MiB, the median round of each; `ratio` is the
// program's total over the floor's. PSS shares a library's pages among every process that maps
// them, other programs' too, so run it on a quiet machine; `private_MiB` and `private_ratio` count
// only the pages no other process maps. Needs a display (xvfb-run -a) and a session bus
// (dbus-run-session); MORVANE_BENCH_BINARY measures another build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;
using morvane::bench::Program;

// Waits for Home to be usable (the status bar counts the projects, the splash is gone), says so
// and holds the window open.
const char* kHoldAtHome = R"(for (const until = performance.now() + 60000; performance.now() < until; ) {
  const bar = document.querySelector(".statusbar");
  if (!document.getElementById("splash") && bar && /\bprojects?\b/.test(bar.textContent || "")) break;
  await new Promise((r) => setTimeout(r, 50));
}
await window.webkit.messageHandlers.morvaneProbe.postMessage(JSON.stringify({ ready: true }));
// A pending timer keeps the script alive (a promise nothing refers to would be collected).
for (;;) await new Promise((r) => setTimeout(r, 60000));)";

using morvane::bench::floor_binary;
using morvane::bench::program_binary;

struct Tree {
  double host = 0, web = 0, network = 0, other = 0;  // PSS, MiB
  double private_total = 0;  // the three processes' private pages, MiB
  double total() const { return host + web + network; }
};

Tree measure_tree(pid_t root) {
  Tree t;
  t.host = morvane::bench::pss_kib(root) / 1024.0;
  t.private_total = morvane::bench::private_kib(root) / 1024.0;
  for (pid_t p : morvane::bench::descendants(root)) {
    std::string name = morvane::bench::process_name(p);
    double mib = morvane::bench::pss_kib(p) / 1024.0;
    double own = morvane::bench::private_kib(p) / 1024.0;
    if (name.rfind("WebKitWebProces", 0) == 0) {
      t.web += mib;
      t.private_total += own;
    } else if (name.rfind("WebKitNetworkPr", 0) == 0) {
      t.network += mib;
      t.private_total += own;
    } else {
      t.other += mib;
    }
  }
  return t;
}

// The tree once it has settled: nothing but the window's own processes running under it and its
// sum steady (within 1 MiB) over three samples a second apart; at most `limit`.
Tree settled(pid_t root, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<double> sums;
  Tree t;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    t = measure_tree(root);
    if (t.other > 0) {
      sums.clear();
      continue;
    }
    sums.push_back(t.total());
    if (sums.size() >= 3) {
      auto [lo, hi] = std::minmax_element(sums.end() - 3, sums.end());
      if (*hi - *lo < 1.0) break;
    }
  }
  return t;
}

// The first start's own work done: a process of the program's own besides the window's (the
// browser that makes the built-ins' pictures) has come and gone, and none has run for five
// seconds since; at most `limit`.
void pictures_made(pid_t root, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool seen = false;
  int quiet = 0;
  while (std::chrono::steady_clock::now() < deadline && quiet < 5) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (measure_tree(root).other > 0) {
      seen = true;
      quiet = 0;
    } else if (seen) {
      ++quiet;
    }
  }
}

std::vector<std::string> program_env(const fs::path& home, const fs::path& probe) {
  return {"HOME=" + home.string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(),
          "MORVANE_WINDOW_PROBE=" + probe.string(),
          "MORVANE_PORT=0",
          "MORVANE_WEB_TOKEN"};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WindowIdleMemoryAgainstBareWebView(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display");
    return;
  }
  morvane::files::TempDir home("morvane-bench-");
  const fs::path hold = home.path() / "hold.js";
  std::ofstream(hold) << kHoldAtHome;
  morvane::bench::make_users_home(home.path());
  // The first start installs the built-ins and makes their pictures (in a browser of its own);
  // it is ended once that work is done, so the measured starts find everything in place.
  {
    Program first({program_binary()}, program_env(home.path(), hold));
    if (!first.next_line("[morvane] probe ready", std::chrono::seconds(180))) {
      state.SkipWithError("the first start did not reach Home");
      return;
    }
    pictures_made(first.pid(), std::chrono::seconds(600));
  }
  std::vector<Tree> floors, programs;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      {
        Program floor({floor_binary()}, {});
        if (!floor.next_line("[floor] ready", std::chrono::seconds(60))) {
          state.SkipWithError("the bare window did not load its page");
          return;
        }
        floors.push_back(settled(floor.pid()));
      }
      {
        Program program({program_binary()}, program_env(home.path(), hold));
        if (!program.next_line("[morvane] probe ready", std::chrono::seconds(90))) {
          state.SkipWithError("the program did not reach Home");
          return;
        }
        programs.push_back(settled(program.pid()));
      }
    }
  }
  auto pick = [](const std::vector<Tree>& trees, double Tree::*field) {
    std::vector<double> v;
    for (const auto& t : trees) v.push_back(t.*field);
    return median(v);
  };
  auto totals = [](const std::vector<Tree>& trees) {
    std::vector<double> v;
    for (const auto& t : trees) v.push_back(t.total());
    return median(v);
  };
  state.counters["floor_host_MiB"] = pick(floors, &Tree::host);
  state.counters["floor_web_MiB"] = pick(floors, &Tree::web);
  state.counters["floor_network_MiB"] = pick(floors, &Tree::network);
  state.counters["floor_total_MiB"] = totals(floors);
  state.counters["program_MiB"] = pick(programs, &Tree::host);
  state.counters["web_MiB"] = pick(programs, &Tree::web);
  state.counters["network_MiB"] = pick(programs, &Tree::network);
  state.counters["total_MiB"] = totals(programs);
  state.counters["ratio"] = totals(programs) / std::max(1.0, totals(floors));
  // The same on private pages alone, which other processes on the machine leave unchanged.
  state.counters["floor_private_MiB"] = pick(floors, &Tree::private_total);
  state.counters["private_MiB"] = pick(programs, &Tree::private_total);
  state.counters["private_ratio"] =
      pick(programs, &Tree::private_total) / std::max(1.0, pick(floors, &Tree::private_total));
}
BENCHMARK(BM_WindowIdleMemoryAgainstBareWebView)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
