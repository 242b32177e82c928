// Project git functions against real repositories, checked with the git command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "context/git.hpp"
#include "context/git_history.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "projects/project.hpp"
#include "support/git_host.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace morvane::context;

namespace {

// A private HOME, so neither libgit2 nor git sees the machine's global configuration.
const fs::path& private_home() {
  static files::TempDir* home = [] {
    auto* d = &morvane::test::lasting_temp_dir("git-home-");
    ::setenv("HOME", d->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (d->path() / ".config").c_str(), 1);
    return d;
  }();
  return home->path();
}
const bool home_ready = !private_home().empty();

using morvane::test::git;
void write_repo_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

struct Folder {
  files::TempDir dir{"git-test-"};
  fs::path path() const { return dir.path() / "proj"; }
};

std::string commit_all(const fs::path& folder, const std::string& msg, bool amend = false) {
  auto repo = open_repository(folder);
  EXPECT_TRUE(repo);
  return commit_changes(repo.get(), msg, amend, {}).value_or("<none>");
}

}  // namespace

TEST(ProjectRepo, FirstCommitOnMainWithGitignore) {
  ASSERT_TRUE(home_ready);
  Folder f;
  write_repo_file(f.path() / "index.html", "<h1>hi</h1>");
  write_repo_file(f.path() / "node_modules" / "x.js", "x");
  write_repo_file(f.path() / ".DS_Store", "junk");
  init_project_repo(f.path());
  EXPECT_EQ(files::read_file(f.path() / ".gitignore"), std::string(kProjectGitignore));
  EXPECT_EQ(git(f.path(), {"log", "--format=%s|%an|%ae"}), "Create project|Morvane|morvane@localhost");
  EXPECT_EQ(git(f.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nindex.html");
  EXPECT_EQ(git(f.path(), {"status", "--porcelain"}), "");
  // An existing repository is left alone, .gitignore included.
  write_repo_file(f.path() / ".gitignore", "custom\n");
  init_project_repo(f.path());
  EXPECT_EQ(files::read_file(f.path() / ".gitignore"), "custom\n");
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "1");
}

TEST(ProjectRepo, EmptyFolderGetsARootCommit) {
  Folder f;
  fs::create_directories(f.path());
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  auto id = commit_all(f.path(), "Empty");
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD"}), id);
  EXPECT_EQ(git(f.path(), {"rev-list", "--parents", "HEAD"}), id);  // no parent
}

TEST(CommitChanges, UnchangedTreeDeletionsFiltersAndAmend) {
  Folder f;
  write_repo_file(f.path() / "a.txt", "a");
  write_repo_file(f.path() / "gone.txt", "g");
  init_project_repo(f.path());
  auto head = git(f.path(), {"rev-parse", "HEAD"});
  EXPECT_EQ(commit_all(f.path(), "Nothing"), "<none>");
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD"}), head);

  // Deletion of a tracked file is committed; a declined new file stays out; a declined tracked
  // file is committed all the same.
  fs::remove(f.path() / "gone.txt");
  write_repo_file(f.path() / "new.txt", "n");
  write_repo_file(f.path() / "a.txt", "a2");
  std::vector<std::string> asked;
  auto repo = open_repository(f.path());
  auto id = commit_changes(repo.get(), "Second", false, [&](const std::string& p, const std::string&) {
    asked.push_back(p);
    return false;
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt");
  EXPECT_EQ(git(f.path(), {"show", "HEAD:a.txt"}), "a2");
  EXPECT_NE(std::find(asked.begin(), asked.end(), "new.txt"), asked.end());
  EXPECT_EQ(git(f.path(), {"status", "--porcelain"}), "?? new.txt");

  // An amend with an unchanged tree replaces HEAD's message, keeps author, committer and parent.
  auto before = git(f.path(), {"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%P"});
  auto amended = commit_changes(repo.get(), "Reworded", true, [](auto&, auto&) { return false; });
  ASSERT_TRUE(amended);
  EXPECT_NE(*amended, *id);
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%P"}), before);
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%B"}), "Reworded");
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "2");
  // Ignored new files are never committed.
  write_repo_file(f.path() / "node_modules" / "m.js", "m");
  commit_all(f.path(), "With new");
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt\nnew.txt");
}

TEST(CommitChanges, AmendWithoutCommitsMakesNothing) {
  Folder f;
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  write_repo_file(f.path() / "a.txt", "a");
  EXPECT_EQ(commit_all(f.path(), "Amend", true), "<none>");
  auto r = test::run_program({"git", "-C", f.path().string(), "rev-parse", "HEAD"});
  EXPECT_NE(r.exit_code, 0);
}

TEST(CommitChanges, ConfiguredUserSignsAndHalfConfigFallsBack) {
  Folder f;
  write_repo_file(f.path() / "a.txt", "a");
  init_project_repo(f.path());
  git(f.path(), {"config", "user.name", "Ada"});
  write_repo_file(f.path() / "b.txt", "b");
  commit_all(f.path(), "No mail");  // name without e-mail: the fallback signature
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an|%cn"}), "Morvane|Morvane");
  git(f.path(), {"config", "user.email", "ada@example.com"});
  write_repo_file(f.path() / "c.txt", "c");
  commit_all(f.path(), "Signed");
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an <%ae>|%cn"}), "Ada <ada@example.com>|Ada");
  EXPECT_EQ(git_user_name(f.path()), std::optional<std::string>("Ada"));
}

TEST(CommitIdentity, WritesTheRepositoryConfigAndNeedsTheTopFolder) {
  Folder f;
  fs::create_directories(f.path() / "sub");
  init_project_repo(f.path());
  set_commit_identity(f.path(), "octocat");
  EXPECT_EQ(git(f.path(), {"config", "--local", "user.name"}), "octocat");
  EXPECT_EQ(git(f.path(), {"config", "--local", "user.email"}), "octocat@users.noreply.github.com");
  EXPECT_THROW(set_commit_identity(f.path() / "sub", "x"), Error);
}

TEST(ProjectCommits, UnlessFolderAndCommitOrAmend) {
  Folder f;
  write_repo_file(f.path() / "a.txt", "a");
  init_project_repo(f.path());
  projects::Project p;
  p.path = f.path();
  p.kind = projects::Kind::folder;
  write_repo_file(f.path() / "b.txt", "b");
  commit_unless_folder(p, "Use voice X");
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "1");
  p.kind = projects::Kind::design;
  commit_unless_folder(p, "Use voice X");
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%s"}), "Use voice X");

  write_repo_file(f.path() / "t.css", "1");
  auto first = commit_or_amend(f.path(), "Tweaks", "Accent");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 7u);
  EXPECT_EQ(git(f.path(), {"rev-parse", "--short=7", "HEAD"}), *first);
  auto parent = git(f.path(), {"rev-parse", "HEAD~1"});
  write_repo_file(f.path() / "t.css", "2");
  EXPECT_EQ(commit_or_amend(f.path(), "Tweaks", "Corner radius"), std::optional<std::string>(""));
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%s"}), "Tweaks: Corner radius");
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD~1"}), parent);
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "3");
  // "tweaks: x" does not match the label: a new commit.
  write_repo_file(f.path() / "t.css", "3");
  commit_unless_folder(p, "tweaks: lower");
  write_repo_file(f.path() / "t.css", "4");
  auto again = commit_or_amend(f.path(), "Tweaks", "Accent");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 7u);
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "5");

  Folder none;
  git(none.dir.path(), {"init", "-q", "-b", "main", none.path().string()});
  EXPECT_FALSE(commit_or_amend(none.path(), "Tweaks", "x"));
  EXPECT_FALSE(git_user_name(none.dir.path()));
}

TEST(History, WalksNewestFirstAndChildrenBeforeParents) {
  Folder f;
  EXPECT_TRUE(git_history(f.dir.path(), 100).empty());
  write_repo_file(f.path() / "a.txt", "0");
  init_project_repo(f.path());
  for (int i = 1; i <= 120; ++i) {
    write_repo_file(f.path() / "a.txt", std::to_string(i));
    commit_all(f.path(), "Step " + std::to_string(i));
  }
  auto list = git_history(f.path(), 100);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0].subject, "Step 120");
  EXPECT_EQ(list[99].subject, "Step 21");
  EXPECT_EQ(list[0].hash, git(f.path(), {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(list[0].author, "Morvane");
  EXPECT_EQ(std::to_string(list[0].time), git(f.path(), {"log", "-1", "--format=%ct"}));
  auto j = history_to_json({list[0]});
  EXPECT_EQ(j[0].size(), 4u);
  EXPECT_EQ(j[0].begin().key(), "hash");

  // A merge: the merge commit comes before both parents.
  Folder m;
  write_repo_file(m.path() / "a.txt", "a");
  init_project_repo(m.path());
  git(m.path(), {"checkout", "-q", "-b", "side"});
  write_repo_file(m.path() / "s.txt", "s");
  commit_all(m.path(), "Side");
  git(m.path(), {"checkout", "-q", "main"});
  write_repo_file(m.path() / "m.txt", "m");
  commit_all(m.path(), "Main");
  git(m.path(), {"-c", "user.name=T", "-c", "user.email=t@t", "merge", "-q", "--no-edit", "side"});
  auto h = git_history(m.path(), 100);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_TRUE(h[0].subject.starts_with("Merge"));
  EXPECT_EQ(h[3].subject, "Create project");
}

TEST(GitInfo, BranchChangesAndOrigin) {
  Folder f;
  auto none = read_git_info(f.dir.path());
  EXPECT_EQ(json::compact(serialize_git_info(none)), R"({"branch":null,"changed":0,"remote":null})");
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  write_repo_file(f.path() / "dir" / "1", "1");
  write_repo_file(f.path() / "dir" / "2", "2");
  write_repo_file(f.path() / "dir" / "3", "3");
  auto unborn = read_git_info(f.path());
  EXPECT_FALSE(unborn.branch);
  EXPECT_EQ(unborn.changed, 3u);
  EXPECT_TRUE(git_history(f.path(), 100).empty());
  commit_all(f.path(), "First");
  write_repo_file(f.path() / ".gitignore", "*.log\n");
  write_repo_file(f.path() / "x.log", "ignored");
  write_repo_file(f.path() / "dir" / "1", "changed");
  git(f.path(), {"remote", "add", "origin", "https://example.com/o/r.git"});
  auto info = read_git_info(f.path());
  EXPECT_EQ(json::compact(serialize_git_info(info)),
            R"({"branch":"main","changed":2,"remote":"https://example.com/o/r.git"})");
  git(f.path(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(read_git_info(f.path()).branch, std::optional<std::string>("HEAD"));
  // A folder inside a repository, without one of its own, is no repository.
  EXPECT_EQ(read_git_info(f.path() / "dir").changed, 0u);
  EXPECT_TRUE(git_history(f.path() / "dir", 100).empty());
}
