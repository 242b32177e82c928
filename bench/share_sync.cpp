// Syncing a shared project of 500 files in which a teammate changed ten pages, one of them also
// changed locally: the engine's whole sync (commit the local edit, fetch, merge with the conflict
// kept as a variant page, push) against the git program doing the same steps on an identical copy
// (add and commit, pull with the local side winning the conflict, push). Both talk to a bare
// repository through file://; every iteration starts from a fresh copy of the same seed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "context/git.hpp"
#include "core/files.hpp"
#include "share/engine.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 500;

void run_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string(), "-c", "user.name=Bench",
                                   "-c", "user.email=bench@example.test"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::run_program(argv);
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

std::string page_text(int i, const std::string& who) {
  return "<!doctype html><html><head><link rel=stylesheet href=../style.css></head><body><h1>Page " +
         std::to_string(i) + "</h1><p>" + who + std::string(800, '.') + "</p></body></html>\n";
}

// The seed: bare/ holds the team's branch with the teammate's ten changed pages; mine/ is the
// local project, one commit behind, with page 0 edited and not committed.
const fs::path& seed() {
  static files::TempDir dir("bench-share-");
  static const fs::path root = [] {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    fs::path bare = dir.path() / "bare";
    fs::create_directories(bare);
    run_git(bare, {"init", "--bare", "-q", "-b", "main"});
    fs::path mine = dir.path() / "mine";
    context::init_project_repo(mine);
    for (int i = 0; i < kFiles; ++i) {
      write(mine / ("part" + std::to_string(i / 25)) / ("page" + std::to_string(i) + ".html"),
            page_text(i, "base"));
    }
    share::first_push(mine, "me", "file://" + bare.string(), "");
    fs::path theirs = dir.path() / "theirs";
    test::run_program({"git", "clone", "-q", bare.string(), theirs.string()});
    for (int i = 0; i < 250; i += 25) {
      write(theirs / ("part" + std::to_string(i / 25)) / ("page" + std::to_string(i) + ".html"),
            page_text(i, "theirs"));
    }
    run_git(theirs, {"commit", "-q", "-am", "Their pages"});
    run_git(theirs, {"push", "-q", "origin", "main"});
    write(mine / "part0" / "page0.html", page_text(0, "mine"));
    return dir.path();
  }();
  return root;
}

struct Copy {
  files::TempDir dir{"bench-share-run-"};
  Copy() {
    fs::copy(seed() / "bare", dir.path() / "bare", fs::copy_options::recursive);
    fs::copy(seed() / "mine", dir.path() / "mine", fs::copy_options::recursive);
  }
  fs::path mine() const { return dir.path() / "mine"; }
  std::string url() const { return "file://" + (dir.path() / "bare").string(); }
};

void BM_EngineSync500FilesOneConflict(benchmark::State& state) {
  seed();
  std::size_t conflicts = 0;
  std::optional<Copy> copy;  // replaced while the clock is paused, so its removal is not timed
  for (auto _ : state) {
    state.PauseTiming();
    copy.reset();
    copy.emplace();
    state.ResumeTiming();
    share::Synced s = share::pull_shared_project(copy->mine(), copy->url(), "");
    conflicts = s.conflicts.size();
    if (!s.pushed) state.SkipWithError("the sync did not push");
  }
  state.counters["conflicts"] = static_cast<double>(conflicts);
}

void BM_GitProgramSameSteps(benchmark::State& state) {
  seed();
  std::optional<Copy> copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy.reset();
    copy.emplace();
    state.ResumeTiming();
    run_git(copy->mine(), {"add", "-A"});
    run_git(copy->mine(), {"commit", "-q", "-m", "Edits"});
    run_git(copy->mine(), {"pull", "-q", "--no-rebase", "-X", "ours", copy->url(), "main"});
    run_git(copy->mine(), {"push", "-q", copy->url(), "main"});
  }
}

}  // namespace

BENCHMARK(BM_EngineSync500FilesOneConflict)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GitProgramSameSteps)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
