// Kits and copies of a 302-file design system (DESIGN.md, tokens.css and 300 component files of
// 2 KB): installing it into a code folder, exporting it as a ZIP archive and duplicating the
// project, against `cp -r` copying the same folder. Each copy is built as one folder and synced
// once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "context/kits.hpp"
#include "context/lineage.hpp"
#include "core/files.hpp"
#include "projects/project.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

constexpr int kComponents = 300;

// The system's project folder, with the program's data folder (where temporaries are recorded)
// beside it.
struct Kit {
  files::TempDir dir{"bench-kits-"};
  projects::Project project;
  Kit() {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    project.id = "brand";
    project.name = "Brand";
    project.kind = projects::Kind::system;
    project.path = dir.path() / "Brand";
    fs::create_directories(project.path / "components");
    files::write_file_atomic(project.path / "DESIGN.md", "# Brand\n");
    files::write_file_atomic(project.path / "tokens.css", ":root { --ink: #111; }\n");
    const std::string body(2000, 'c');
    for (int i = 0; i < kComponents; ++i) {
      files::write_file_atomic(project.path / "components" / ("c" + std::to_string(i) + ".css"), body);
    }
  }
};

Kit& kit() {
  static Kit k;
  return k;
}

void BM_InstallKit(benchmark::State& state) {
  Kit& k = kit();
  const fs::path code = k.dir.path() / "code";
  fs::create_directories(code);
  for (auto _ : state) context::install_kit(k.project, code.string(), {});
}
BENCHMARK(BM_InstallKit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ExportKit(benchmark::State& state) {
  Kit& k = kit();
  const fs::path zip = k.dir.path() / "Brand.zip";
  for (auto _ : state) context::export_kit(k.project, zip, {});
}
BENCHMARK(BM_ExportKit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DuplicateProject(benchmark::State& state) {
  Kit& k = kit();
  int n = 0;
  for (auto _ : state) {
    const fs::path copy = k.dir.path() / ("copy-" + std::to_string(n++));
    fs::create_directories(copy);
    context::record_based_on(k.project, copy, "Copy");
  }
}
BENCHMARK(BM_DuplicateProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The baseline: the same folder copied by cp -r.
void BM_CpR(benchmark::State& state) {
  Kit& k = kit();
  int n = 0;
  for (auto _ : state) {
    const fs::path copy = k.dir.path() / ("cp-" + std::to_string(n++));
    const std::string cmd = "cp -r '" + k.project.path.string() + "' '" + copy.string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp -r failed");
  }
}
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
