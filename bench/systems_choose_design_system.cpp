// Choosing a design system of 301 files for a design project: the `set_design_system` command
// through the real dispatcher (the copy built beside the project's design-system/ folder, synced
// once and swapped in, then the commit). Peer, in the same run: `cp -r` of the same folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct ChooseBench {
  files::TempDir dir{"choose-system-bench-"};
  app_state::AppState state;
  std::string system_id;
  std::string design_id;
  fs::path system_folder;

  ChooseBench() {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    core::start_runtime(2);
    state.data_dir = dir.path() / "data" / "morvane";
    state.projects = projects::open_project_store(state.data_dir);
    state.projects->projects_folder = dir.path() / "Morvane";
    state.stores = account::load_account_stores(state.data_dir);
    Json system = call("create_project", {{"name", "Brand"}, {"kind", "system"}});
    system_id = system["id"].get<std::string>();
    system_folder = system["path"].get<std::string>();
    files::write_file_atomic(system_folder / "DESIGN.md", "# Brand\n" + std::string(4000, 'd'));
    fs::create_directories(system_folder / "components");
    for (int i = 0; i < 300; ++i) {
      files::write_file_atomic(system_folder / "components" / ("part-" + std::to_string(i) + ".css"),
                               ".part-" + std::to_string(i) + " { color: var(--ink); }\n" + std::string(3000, ' '));
    }
    design_id = call("create_project", {{"name", "Site"}, {"kind", "design"}})["id"].get<std::string>();
  }

  Json call(const std::string& cmd, Json args) {
    return core::block_on(commands::dispatch(state, cmd, std::move(args)));
  }
};

ChooseBench& bench() {
  static auto* b = new ChooseBench();
  return *b;
}

void BM_ChooseDesignSystem(benchmark::State& state) {
  ChooseBench& b = bench();
  for (auto _ : state) {
    // Chosen, then removed again outside the timing, so each round copies all 301 files.
    b.call("set_design_system", {{"id", b.design_id}, {"systemId", b.system_id}});
    state.PauseTiming();
    b.call("set_design_system", {{"id", b.design_id}, {"systemId", nullptr}});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChooseDesignSystem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PeerCpR(benchmark::State& state) {
  ChooseBench& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    files::TempDir target("choose-system-cp-");
    state.ResumeTiming();
    test::run_program({"cp", "-r", b.system_folder.string(), (target.path() / "design-system").string()});
  }
}
BENCHMARK(BM_PeerCpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
