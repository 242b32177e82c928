// First start: `install_builtin_projects` into an empty registry, which writes the six voices and
// six design systems (about 450 files with the kit and the voice copies) and makes twelve
// repositories with one commit each. Peer, in the same run: the same system files written with
// plain writes and committed with the git program (init, add, commit per project), without
// voices, kit or registry. Run on two cores: `taskset -c 0,1 build/bench_systems_builtin_install`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>

#include "core/files.hpp"
#include "projects/registry.hpp"
#include "support/support.hpp"
#include "systems/builtin_systems.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A private HOME, so git and libgit2 read no configuration of the machine.
const bool kHome = [] {
  auto* d = new files::TempDir("builtin-bench-home-");
  ::setenv("HOME", d->path().c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  return true;
}();

void BM_InstallBuiltins(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    files::TempDir dir("builtin-bench-");
    auto registry = projects::open_project_store(dir.path() / "data");
    registry->projects_folder = dir.path() / "Morvane";
    state.ResumeTiming();
    systems::install_builtin_projects(*registry);
    state.PauseTiming();
    benchmark::DoNotOptimize(registry->list_projects().size());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InstallBuiltins)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PeerWriteAndGitCli(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    files::TempDir dir("builtin-bench-peer-");
    state.ResumeTiming();
    for (const auto& system : systems::builtin_systems()) {
      fs::path folder = dir.path() / std::string(system.key);
      for (const auto& f : systems::builtin_system_files(system.key)) {
        fs::create_directories((folder / f.path).parent_path());
        std::ofstream(folder / f.path, std::ios::binary) << f.text;
      }
      test::run_program({"git", "-C", folder.string(), "init", "-q", "-b", "main"});
      test::run_program({"git", "-C", folder.string(), "add", "-A"});
      test::run_program({"git", "-C", folder.string(), "-c", "user.name=Bench", "-c", "user.email=bench@localhost",
                         "commit", "-q", "-m", "Create project"});
    }
  }
}
BENCHMARK(BM_PeerWriteAndGitCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
