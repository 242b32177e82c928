// Linked code on a large repository: unpacking a GitHub-style tarball of 20,000 files (read as a
// stream through the safe extractor, each file written by our own code) against the tar program
// unpacking the same archive, with the process's peak resident memory before and after; and the
// code map of a 20,000-file tree against `find` listing the same tree.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>

#include <string>

#include "context/codebase_map.hpp"
#include "context/linked_code.hpp"
#include "core/files.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20000;

// Peak resident set of this process, in KiB.
long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// 20,000 files of about 1 KiB in 200 folders of a source tree, under one top folder.
const fs::path& tarball() {
  static files::TempDir dir("bench-tarball-");
  static const fs::path path = [] {
    fs::path out = dir.path() / "repo.tar.gz";
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, out.c_str());
    const std::string body(1000, 'x');
    for (int i = 0; i < kFiles; ++i) {
      archive_entry* e = archive_entry_new();
      const std::string name = "acme-app-1a2b3c/src/part" + std::to_string(i / 100) + "/Widget" +
                               std::to_string(i) + ".tsx";
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
      archive_write_header(a, e);
      archive_write_data(a, body.data(), body.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
  }();
  return path;
}

void BM_UnpackTarball(benchmark::State& state) {
  const fs::path& tgz = tarball();
  const long before = peak_kib();
  for (auto _ : state) {
    files::TempDir out("bench-unpack-");
    benchmark::DoNotOptimize(context::unpack_code_tarball(tgz, out.path(), ""));
  }
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_kib() - before);
  state.counters["archive_kib"] = static_cast<double>(fs::file_size(tgz) / 1024);
}

void BM_UnpackTarballWithTarProgram(benchmark::State& state) {
  const fs::path& tgz = tarball();
  for (auto _ : state) {
    files::TempDir out("bench-tar-");
    auto r = test::run_program({"tar", "-xzf", tgz.string(), "-C", out.path().string(),
                                "--strip-components=1"});
    if (r.exit_code != 0) state.SkipWithError("tar failed");
  }
}

const fs::path& tree() {
  static files::TempDir dir("bench-tree-");
  static const bool made = [] {
    context::unpack_code_tarball(tarball(), dir.path(), "");
    return true;
  }();
  (void)made;
  return dir.path();
}

void BM_CodebaseMap(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) benchmark::DoNotOptimize(context::codebase_map(root));
}

void BM_FindListsTheTree(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) {
    auto r = test::run_program({"find", root.string(), "-type", "f"});
    benchmark::DoNotOptimize(r.out.size());
  }
}

}  // namespace

BENCHMARK(BM_UnpackTarball)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnpackTarballWithTarProgram)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CodebaseMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindListsTheTree)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
