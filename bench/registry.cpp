// The registry with 1,000 projects: listing (reload check, copy, sort, JSON form) and one field
// update (reload check, change, whole-file crash-safe save). Peer: a plain copy of the file's
// bytes (read + atomic write) of the same registry, measured in the same run.
#include <benchmark/benchmark.h>

#include "core/files.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"

using namespace morvane;
using namespace morvane::projects;

namespace {

struct Fixture {
  files::TempDir dir{"registry-bench-"};
  std::shared_ptr<ProjectRegistry> reg;
  Fixture() {
    std::vector<Project> list;
    for (int i = 0; i < 1000; ++i) {
      Project p;
      p.id = project_id("Project " + std::to_string(i), 1765000000 + i);
      p.name = "Project " + std::to_string(i);
      p.path = dir.path() / "Morvane" / ("project-" + std::to_string(i));
      p.references = {"a-1", "b-2"};
      p.created_at = p.updated_at = 1765000000 + i;
      list.push_back(std::move(p));
    }
    fs::create_directories(dir.path() / "data");
    files::write_file_atomic(dir.path() / "data" / "projects.json", projects_to_json_text(list));
    reg = open_project_store(dir.path() / "data");
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_ListProjects(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(projects_to_value(f.reg->list_projects()));
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMicrosecond);

void BM_FieldUpdate(benchmark::State& state) {
  auto& f = fixture();
  bool star = false;
  std::string id = f.reg->list_projects()[500].id;
  for (auto _ : state) set_project_starred(*f.reg, id, star = !star);
}
BENCHMARK(BM_FieldUpdate)->Unit(benchmark::kMicrosecond);

void BM_PeerFileCopy(benchmark::State& state) {
  auto& f = fixture();
  auto file = f.dir.path() / "data" / "projects.json";
  for (auto _ : state) {
    auto bytes = files::read_file(file);
    files::write_file_atomic(f.dir.path() / "data" / "copy.json", *bytes);
  }
}
BENCHMARK(BM_PeerFileCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
