// Profile folders name the process that made them, the start-up clean-up removes exactly the
// folders whose owner no longer runs, following no link out of the temporary folder, and a folder
// being deleted goes whole even while something else is at it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <optional>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "render/launch.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// The pid of a process that has ended and been reaped.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string owner_text(pid_t pid, unsigned long long start) {
  return std::to_string(pid) + " " + std::to_string(start) + "\n";
}

// The nanoseconds since 1970 of `age` ago, as profile folder names carry them.
std::string made_ago(std::chrono::nanoseconds age) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (std::chrono::system_clock::now() - age).time_since_epoch())
          .count());
}

TEST(OrphanedProfiles, OnlyFoldersOfEndedOwnersGo) {
  files::TempDir tmp("morvane-orphans-");
  files::TempDir outside("morvane-orphans-outside-");
  const pid_t self = ::getpid();
  const auto self_start = render::process_start_time(self);
  ASSERT_TRUE(self_start);
  const std::string dead_owner = owner_text(ended_process(), 1);

  struct Case {
    std::string name;
    std::string owner;  // the owner file's text; empty: no owner file
    bool removed;
  };
  const std::vector<Case> cases = {
      {"morvane-chrome-live", owner_text(self, *self_start), false},
      {"morvane-chrome-reused-pid", owner_text(self, *self_start + 1), true},
      {"morvane-chrome-ended", dead_owner, true},
      {"morvane-chrome-no-owner", "", false},
      {"morvane-chrome-garbled", "not an owner\n", false},
      {"morvane-other-ended", dead_owner, false},
      // Without an owner file a folder only looks like the program's, however old its name says
      // it is: the program names the owner before a folder takes a profile name.
      {"morvane-chrome-" + made_ago(std::chrono::minutes(2)) + "-old", "", false},
      {"morvane-chrome-" + made_ago(std::chrono::seconds(0)) + "-new", "", false},
  };
  for (const Case& c : cases) {
    fs::create_directories(tmp.path() / c.name / "Default");
    std::ofstream(tmp.path() / c.name / "Default" / "Preferences") << "{}";
    if (!c.owner.empty()) std::ofstream(tmp.path() / c.name / render::kProfileOwnerFile) << c.owner;
  }
  // A folder of an ended owner holding a link to a file outside: the link goes, the file stays.
  std::ofstream(outside.path() / "keep.txt") << "keep";
  fs::create_symlink(outside.path() / "keep.txt", tmp.path() / "morvane-chrome-ended" / "link");
  // A link named like a profile folder, to a folder of an ended owner outside: both stay.
  fs::create_directories(outside.path() / "target");
  std::ofstream(outside.path() / "target" / render::kProfileOwnerFile) << dead_owner;
  fs::create_directory_symlink(outside.path() / "target", tmp.path() / "morvane-chrome-link");
  // An owner file that is a link is not read.
  fs::create_directories(tmp.path() / "morvane-chrome-linked-owner");
  std::ofstream(outside.path() / "owner") << dead_owner;
  fs::create_symlink(outside.path() / "owner",
                     tmp.path() / "morvane-chrome-linked-owner" / render::kProfileOwnerFile);

  EXPECT_EQ(render::remove_orphaned_profiles(tmp.path()), 2u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(tmp.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "morvane-chrome-link"));
  EXPECT_TRUE(fs::exists(outside.path() / "target" / render::kProfileOwnerFile));
  EXPECT_TRUE(fs::exists(tmp.path() / "morvane-chrome-linked-owner"));
  EXPECT_TRUE(fs::exists(outside.path() / "owner"));
}

// A browser whose starter was killed outright (its own group: the browser leads it) dies a
// moment after it, and a helper of its group writes into the folder as it ends, as a browser's
// network process writes its cache index. The sweep ends that group before it deletes the folder,
// so the folder doesn't come back without its owner file, to stay for good.
TEST(OrphanedProfiles, WhatRunsOfAnOrphanedBrowserEndsBeforeItsFolderGoes) {
  files::TempDir tmp("morvane-orphans-");
  const fs::path folder = tmp.path() / ("morvane-chrome-" + made_ago(std::chrono::seconds(0)) + "-x");
  fs::create_directories(folder / "Default");
  std::ofstream(folder / render::kProfileOwnerFile) << owner_text(ended_process(), 1);
  // The "browser": leads its own group, starts a helper that writes into the folder a little
  // later, and ends (reaped here, as its starter would have been).
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t browser = ::fork();
  if (browser == 0) {
    ::setpgid(0, 0);
    if (::fork() == 0) {
      ::close(ready[0]);
      ::close(ready[1]);  // the helper runs
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::error_code ec;
      fs::create_directories(folder / "Default" / "index-dir", ec);
      std::ofstream(folder / "Default" / "index-dir" / "the-real-index") << "index";
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);  // waits until its start time has been noted
    ::_exit(0);
  }
  ::close(ready[0]);
  ::setpgid(browser, browser);
  auto start = render::process_start_time(browser);
  ASSERT_TRUE(start);
  std::ofstream(folder / render::kProfileBrowserFile) << owner_text(browser, *start);
  ::close(ready[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(browser, &status, 0), browser);

  EXPECT_EQ(render::remove_orphaned_profiles(tmp.path()), 1u);
  // Whatever was left of the browser's group is gone once the sweep returns, so nothing can
  // write into the folder any more: it stays gone (the helper would have written 1.5 s after it
  // started; its group is looked at until then).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (::kill(-browser, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(-browser, 0), 0) << "a helper of the browser still runs";
  EXPECT_FALSE(fs::exists(folder));
}

TEST(OrphanedProfiles, NewProfileFolderNamesThisProcess) {
  files::TempDir tmp("morvane-orphans-");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  fs::path made = render::make_profile_dir();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");

  EXPECT_EQ(made.parent_path(), tmp.path());
  EXPECT_EQ(made.filename().string().rfind("morvane-chrome-", 0), 0u);
  EXPECT_EQ((fs::status(made).permissions() & fs::perms::all), fs::perms::owner_all);
  auto text = files::read_file(made / render::kProfileOwnerFile);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, owner_text(::getpid(), *render::process_start_time(::getpid())));
  // Its owner runs: the clean-up keeps it.
  EXPECT_EQ(render::remove_orphaned_profiles(tmp.path()), 0u);
  EXPECT_TRUE(fs::exists(made));
}

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs `work` in a child process traced at its system calls and kills it outright (SIGKILL) at
// its `stop`-th stop, a call's entry or its exit: every moment between two calls is one of them.
// Answers false when the work ended by itself before that stop.
bool killed_at_stop(int stop, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(4);  // no tracing allowed here
    ::raise(SIGSTOP);
    try {
      work();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int signal = 0;
  for (int seen = 0;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
    signal = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the work failed";
      return false;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // a signal of its own, handed on
      continue;
    }
    if (++seen == stop) break;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return true;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A process killed at any moment while it makes a profile folder, fills it and deletes it again
// leaves nothing after the next start's clean-ups (of the recorded temporaries, then of the
// profile folders): never a folder without its owner file, which no clean-up could prove is the
// program's. Folders that only look like the program's (a profile name without an owner file,
// empty or not; a temporary name without a record) stay every time.
TEST(OrphanedProfiles, AKillAtAnyMomentOfAFoldersLifeLeavesNothingAfterTheNextStart) {
  files::TempDir tmp("morvane-kill-");
  files::TempDir data("morvane-kill-data-");
  ScopedEnv temp_dir("TMPDIR", tmp.path().string());
  ScopedEnv data_home("XDG_DATA_HOME", data.path().string());
  const std::set<std::string> look_alikes = {
      "morvane-chrome-" + made_ago(std::chrono::minutes(5)) + "-aBc123",
      "morvane-chrome-" + made_ago(std::chrono::minutes(5)) + "-dEf456",
      ".morvane-chrome.morvane-tmp-gHi789",
  };
  for (const auto& name : look_alikes) fs::create_directories(tmp.path() / name);
  std::ofstream(tmp.path() / *look_alikes.begin() / "Preferences") << "{}";

  const auto life = [] {
    const fs::path made = render::make_profile_dir();
    fs::create_directories(made / "Default" / "Cache");
    std::ofstream(made / "Default" / "Preferences") << "{}";
    std::ofstream(made / "Default" / "Cache" / "data") << "cache";
    if (!render::remove_profile_dir(made)) ::_exit(3);
  };
  int stops = 0;
  for (int stop = 1; killed_at_stop(stop, life); ++stop) {
    stops = stop;
    files::remove_abandoned_temporaries();
    render::remove_orphaned_profiles(tmp.path());
    const auto left = names_in(tmp.path());
    ASSERT_EQ(left, look_alikes) << "killed at stop " << stop << " of the folder's life";
  }
  EXPECT_GT(stops, 20) << "the work was never traced";
  // A life not cut short leaves nothing either, and its records are gone.
  EXPECT_EQ(names_in(tmp.path()), look_alikes);
  EXPECT_EQ(names_in(data.path() / "morvane" / "temporaries"), std::set<std::string>{});
}

// A profile folder shaped like a browser's: a few hundred files in nested folders.
void fill_profile(const fs::path& dir) {
  for (int d = 0; d < 8; ++d) {
    const fs::path sub = dir / "Default" / ("Cache" + std::to_string(d)) / "data";
    fs::create_directories(sub);
    for (int f = 0; f < 40; ++f) std::ofstream(sub / ("f" + std::to_string(f))) << "x";
  }
}

// At the end of the program the exit clean-up and a session ending on another thread delete the
// same folder at the same moment, and a helper of the killed browser may write one more file into
// a folder that still stands: each deleter still sees the folder go, and nothing of it is left.
TEST(ProfileRemoval, GoesWholeWhileAnotherDeleterOrAWriterIsAtIt) {
  files::TempDir tmp("morvane-profile-removal-");
  for (int round = 0; round < 12; ++round) {
    const fs::path dir = tmp.path() / ("morvane-chrome-two-" + std::to_string(round));
    fill_profile(dir);
    std::atomic<bool> other_gone{false};
    std::thread other([&] { other_gone = render::remove_profile_dir(dir); });
    const bool gone = render::remove_profile_dir(dir);
    other.join();
    EXPECT_TRUE(gone) << "round " << round;
    EXPECT_TRUE(other_gone) << "round " << round;
    EXPECT_FALSE(fs::exists(dir)) << "round " << round;
  }

  // The writer adds files to folders that still stand, never makes a folder again, and stops
  // after a moment, as a process that is being killed does.
  const fs::path dir = tmp.path() / "morvane-chrome-written";
  fill_profile(dir);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int n = 0; !stop && std::chrono::steady_clock::now() < until; ++n) {
      for (int d = 0; d < 8; ++d) {
        std::ofstream(dir / "Default" / ("Cache" + std::to_string(d)) / "data" / ("w" + std::to_string(n)))
            << "x";
      }
    }
  });
  const bool gone = render::remove_profile_dir(dir);
  stop = true;
  writer.join();
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace

namespace {

// At the end of the program every profile folder this process made goes, with what still runs of
// its browser, also a folder that no session holds any more (one whose session gave up deleting
// it): nothing of the program's browsers outlives it. Other processes' folders whose owners run
// stay. (The end is once per process: this binary launches no browser.)
TEST(OrphanedProfiles, TheProgramsEndTakesEveryFolderOfItsOwn) {
  files::TempDir tmp("morvane-own-end-");
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const fs::path own = render::make_profile_dir();
  ASSERT_EQ(own.parent_path(), tmp.path());
  // Its "browser", in a group of its own, still running.
  const pid_t browser = ::fork();
  if (browser == 0) {
    ::setpgid(0, 0);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(browser, browser);
  std::optional<unsigned long long> start;
  for (int i = 0; i < 500 && !(start = render::process_start_time(browser)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(start);
  std::ofstream(own / render::kProfileBrowserFile) << owner_text(browser, *start);
  fs::create_directories(own / "Default" / "Cache");
  std::ofstream(own / "Default" / "Cache" / "data") << "cache";
  // Another running process's folder (the parent of this one runs).
  const fs::path other = tmp.path() / "morvane-chrome-other";
  fs::create_directories(other);
  std::ofstream(other / render::kProfileOwnerFile)
      << owner_text(::getppid(), render::process_start_time(::getppid()).value_or(0));

  render::end_browsers_at_exit();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");

  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(other));
  int status = 0;
  const bool ended = ::waitpid(browser, &status, WNOHANG) == browser;
  if (!ended) ::kill(browser, SIGKILL), ::waitpid(browser, &status, 0);
  EXPECT_TRUE(ended) << "the folder's browser still runs";
}

}  // namespace
