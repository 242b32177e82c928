// Profile folders name the process that made them, and the start-up clean-up removes exactly the
// folders whose owner no longer runs, following no link out of the temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/files.hpp"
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

TEST(OrphanedProfiles, OnlyFoldersOfEndedOwnersGo) {
  files::TempDir tmp("morvane-orphans-");
  files::TempDir outside("morvane-orphans-outside-");
  const pid_t self = ::getpid();
  const auto self_start = render::process_start_time(self);
  ASSERT_TRUE(self_start);
  const std::string dead_owner = owner_text(ended_process(), 1);

  struct Case {
    const char* name;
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

}  // namespace
