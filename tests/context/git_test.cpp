// Project git functions against real repositories, checked with the git command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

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
  // The static's initializer runs once, on the first call, so later callers get the same folder
  // and the environment is never moved again while a repository is in use.
  static files::TempDir* home = [] {
    auto* d = &morvane::test::lasting_temp_dir("git-home-");
    ::setenv("HOME", d->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (d->path() / ".config").c_str(), 1);
    // The pointer outlives the lambda because it refers to the lasting folder that test support
    // holds, not to a local.
    return d;
  }();
  return home->path();
}
// Initialised before main, so the variables are in place before a test opens a repository or
// starts git. The tests that assert it check that the folder has a path.
const bool home_ready = !private_home().empty();

using morvane::test::git;
// Creates the parent folders first, so a test can name a nested file, or the project's first file,
// in a folder that doesn't exist yet.
void write_repo_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// The project is a subfolder of the temporary one. That leaves `dir.path()` as a place outside any
// project repository, used both for the no-repository cases and for siblings such as `outside`.
struct Folder {
  files::TempDir dir{"git-test-"};
  // Only names the folder. Creating it is left to the first file written, to `git init` or to
  // `init_project_repo`.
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
  // The files exist before the repository does, so the first commit has to pick them up and apply
  // the ignore rules written in the same call.
  init_project_repo(f.path());
  EXPECT_EQ(files::read_file(f.path() / ".gitignore"), std::string(kProjectGitignore));
  EXPECT_EQ(git(f.path(), {"log", "--format=%s|%an|%ae"}), "Create project|Morvane|morvane@localhost");
  EXPECT_EQ(git(f.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nindex.html");
  // Clean although node_modules and .DS_Store are still on disk: the new .gitignore hides them.
  EXPECT_EQ(git(f.path(), {"status", "--porcelain"}), "");
  // An existing repository is left alone, .gitignore included.
  write_repo_file(f.path() / ".gitignore", "custom\n");
  init_project_repo(f.path());
  EXPECT_EQ(files::read_file(f.path() / ".gitignore"), "custom\n");
  // Still one commit: the second call didn't commit the edited .gitignore either.
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "1");
}

TEST(ProjectRepo, EmptyFolderGetsARootCommit) {
  Folder f;
  fs::create_directories(f.path());
  // Plain git leaves HEAD on a main branch that has no commit yet, a state `init_project_repo`
  // wouldn't leave behind.
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  // With no earlier commit to compare with, an empty tree still makes a commit. Once HEAD exists,
  // an unchanged tree makes none, as the next test checks.
  auto id = commit_all(f.path(), "Empty");
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD"}), id);
  // `--parents` prints each commit followed by its parents, so a line holding the id alone proves
  // a root commit.
  EXPECT_EQ(git(f.path(), {"rev-list", "--parents", "HEAD"}), id);  // no parent
}

TEST(CommitChanges, UnchangedTreeDeletionsFiltersAndAmend) {
  Folder f;
  write_repo_file(f.path() / "a.txt", "a");
  write_repo_file(f.path() / "gone.txt", "g");
  init_project_repo(f.path());
  auto head = git(f.path(), {"rev-parse", "HEAD"});
  // The folder matches HEAD's tree, so there is nothing to record and HEAD must stay where it was.
  EXPECT_EQ(commit_all(f.path(), "Nothing"), "<none>");
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD"}), head);

  // Deletion of a tracked file is committed; a declined new file stays out; a declined tracked
  // file is committed all the same.
  fs::remove(f.path() / "gone.txt");
  write_repo_file(f.path() / "new.txt", "n");
  write_repo_file(f.path() / "a.txt", "a2");
  std::vector<std::string> asked;
  auto repo = open_repository(f.path());
  // The filter answers whether a file may go in. This one declines everything and notes the path,
  // so whatever is committed below went in despite the refusal.
  auto id = commit_changes(repo.get(), "Second", false, [&](const std::string& p, const std::string&) {
    asked.push_back(p);
    return false;
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt");
  EXPECT_EQ(git(f.path(), {"show", "HEAD:a.txt"}), "a2");
  // Searches rather than comparing the whole list: the test requires that the new file was asked
  // about and leaves open which other paths were.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "new.txt"), asked.end());
  EXPECT_EQ(git(f.path(), {"status", "--porcelain"}), "?? new.txt");

  // An amend with an unchanged tree replaces HEAD's message, keeps author, committer and parent.
  auto before = git(f.path(), {"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%P"});
  // new.txt is still in the folder, so the declining filter is what keeps the tree unchanged here.
  // An empty filter would take the file in along with the new message.
  auto amended = commit_changes(repo.get(), "Reworded", true, [](auto&, auto&) { return false; });
  ASSERT_TRUE(amended);
  // The message is part of what git hashes, so rewording alone gives a new id.
  EXPECT_NE(*amended, *id);
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an|%ae|%at|%cn|%ct|%P"}), before);
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%B"}), "Reworded");
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "2");
  // Ignored new files are never committed.
  write_repo_file(f.path() / "node_modules" / "m.js", "m");
  // The empty filter now lets in the new.txt declined earlier, while node_modules stays out by the
  // ignore rule and not by a refusal.
  commit_all(f.path(), "With new");
  EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\na.txt\nnew.txt");
}

TEST(CommitChanges, AmendWithoutCommitsMakesNothing) {
  Folder f;
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  write_repo_file(f.path() / "a.txt", "a");
  EXPECT_EQ(commit_all(f.path(), "Amend", true), "<none>");
  // Run through `run_program` to get at the exit code: rev-parse fails as long as HEAD names no
  // commit.
  auto r = test::run_program({"git", "-C", f.path().string(), "rev-parse", "HEAD"});
  EXPECT_NE(r.exit_code, 0);
}

TEST(CommitChanges, ConfiguredUserSignsAndHalfConfigFallsBack) {
  Folder f;
  write_repo_file(f.path() / "a.txt", "a");
  init_project_repo(f.path());
  // Written to the repository's own configuration. The private HOME supplies neither name nor
  // e-mail, so at this point only half an identity exists.
  git(f.path(), {"config", "user.name", "Ada"});
  write_repo_file(f.path() / "b.txt", "b");
  commit_all(f.path(), "No mail");  // name without e-mail: the fallback signature
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an|%cn"}), "Morvane|Morvane");
  git(f.path(), {"config", "user.email", "ada@example.com"});
  write_repo_file(f.path() / "c.txt", "c");
  commit_all(f.path(), "Signed");
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%an <%ae>|%cn"}), "Ada <ada@example.com>|Ada");
  // Reads back the configured name, not the author of a commit.
  EXPECT_EQ(git_user_name(f.path()), std::optional<std::string>("Ada"));
}

TEST(CommitIdentity, WritesTheRepositoryConfigAndNeedsTheTopFolder) {
  Folder f;
  fs::create_directories(f.path() / "sub");
  init_project_repo(f.path());
  set_commit_identity(f.path(), "octocat");
  EXPECT_EQ(git(f.path(), {"config", "--local", "user.name"}), "octocat");
  EXPECT_EQ(git(f.path(), {"config", "--local", "user.email"}), "octocat@users.noreply.github.com");
  // `sub` lies inside the repository but isn't its top. The call must refuse it instead of finding
  // the enclosing repository and changing that one's configuration.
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
  // b.txt is waiting to be committed, so the count of 1 below shows the commit was skipped because
  // of the kind, not for lack of changes.
  commit_unless_folder(p, "Use voice X");
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "1");
  p.kind = projects::Kind::design;
  // The same pending change is taken once the kind is no longer `folder`.
  commit_unless_folder(p, "Use voice X");
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%s"}), "Use voice X");

  write_repo_file(f.path() / "t.css", "1");
  // The result has three forms: a 7-character hash for a new commit, an empty string when HEAD was
  // amended, and no value when nothing was committed.
  auto first = commit_or_amend(f.path(), "Tweaks", "Accent");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 7u);
  EXPECT_EQ(git(f.path(), {"rev-parse", "--short=7", "HEAD"}), *first);
  // Taken before the amend: HEAD's parent must be the same afterwards, or a commit was stacked on
  // top instead of replacing HEAD.
  auto parent = git(f.path(), {"rev-parse", "HEAD~1"});
  write_repo_file(f.path() / "t.css", "2");
  EXPECT_EQ(commit_or_amend(f.path(), "Tweaks", "Corner radius"), std::optional<std::string>(""));
  EXPECT_EQ(git(f.path(), {"log", "-1", "--format=%s"}), "Tweaks: Corner radius");
  EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD~1"}), parent);
  // Create project, Use voice X and the amended Tweaks commit: three, where a second new commit
  // would have made four.
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "3");
  // "tweaks: x" does not match the label: a new commit.
  write_repo_file(f.path() / "t.css", "3");
  commit_unless_folder(p, "tweaks: lower");
  write_repo_file(f.path() / "t.css", "4");
  auto again = commit_or_amend(f.path(), "Tweaks", "Accent");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 7u);
  // The three from before, the lower-case commit and the new Tweaks commit.
  EXPECT_EQ(git(f.path(), {"rev-list", "--count", "HEAD"}), "5");

  Folder none;
  git(none.dir.path(), {"init", "-q", "-b", "main", none.path().string()});
  // A repository without commits and without files: there is neither a HEAD to amend nor a change
  // to commit.
  EXPECT_FALSE(commit_or_amend(none.path(), "Tweaks", "x"));
  EXPECT_FALSE(git_user_name(none.dir.path()));
}

TEST(History, WalksNewestFirstAndChildrenBeforeParents) {
  Folder f;
  // A folder that is no repository gives an empty list, not an error.
  EXPECT_TRUE(git_history(f.dir.path(), 100).empty());
  write_repo_file(f.path() / "a.txt", "0");
  init_project_repo(f.path());
  // Commits made this fast can share a timestamp, which has one-second resolution, so ordering by
  // time alone wouldn't give the sequence checked below.
  for (int i = 1; i <= 120; ++i) {
    write_repo_file(f.path() / "a.txt", std::to_string(i));
    commit_all(f.path(), "Step " + std::to_string(i));
  }
  auto list = git_history(f.path(), 100);
  // There are 121 commits with the first one. The limit keeps the newest 100, Step 120 down to
  // Step 21 (120 - 99).
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[0].subject, "Step 120");
  EXPECT_EQ(list[99].subject, "Step 21");
  EXPECT_EQ(list[0].hash, git(f.path(), {"rev-parse", "--short=7", "HEAD"}));
  EXPECT_EQ(list[0].author, "Morvane");
  EXPECT_EQ(std::to_string(list[0].time), git(f.path(), {"log", "-1", "--format=%ct"}));
  auto j = history_to_json({list[0]});
  EXPECT_EQ(j[0].size(), 4u);
  // The keys keep their insertion order, with the hash first.
  EXPECT_EQ(j[0].begin().key(), "hash");

  // A merge: the merge commit comes before both parents.
  Folder m;
  write_repo_file(m.path() / "a.txt", "a");
  init_project_repo(m.path());
  // Each branch gets a commit of its own, so the merge can't fast-forward and has to create a
  // commit with two parents.
  git(m.path(), {"checkout", "-q", "-b", "side"});
  write_repo_file(m.path() / "s.txt", "s");
  commit_all(m.path(), "Side");
  git(m.path(), {"checkout", "-q", "main"});
  write_repo_file(m.path() / "m.txt", "m");
  commit_all(m.path(), "Main");
  // The identity is passed for this one command because git refuses to make a merge commit without
  // one, and the private HOME has none.
  git(m.path(), {"-c", "user.name=T", "-c", "user.email=t@t", "merge", "-q", "--no-edit", "side"});
  auto h = git_history(m.path(), 100);
  // Merge, Main, Side and Create project. The order of the two middle ones isn't checked, since
  // neither is the other's ancestor.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_TRUE(h[0].subject.starts_with("Merge"));
  EXPECT_EQ(h[3].subject, "Create project");
}

TEST(GitInfo, BranchChangesAndOrigin) {
  Folder f;
  auto none = read_git_info(f.dir.path());
  EXPECT_EQ(json::compact(serialize_git_info(none)), R"({"branch":null,"changed":0,"remote":null})");
  git(f.dir.path(), {"init", "-q", "-b", "main", f.path().string()});
  // Three files in one untracked folder: the count must go into the folder and give 3, where git's
  // short status would show a single line for `dir/`.
  write_repo_file(f.path() / "dir" / "1", "1");
  write_repo_file(f.path() / "dir" / "2", "2");
  write_repo_file(f.path() / "dir" / "3", "3");
  auto unborn = read_git_info(f.path());
  // The branch has a name but no commit yet, and is reported as absent.
  EXPECT_FALSE(unborn.branch);
  EXPECT_EQ(unborn.changed, 3u);
  EXPECT_TRUE(git_history(f.path(), 100).empty());
  commit_all(f.path(), "First");
  write_repo_file(f.path() / ".gitignore", "*.log\n");
  write_repo_file(f.path() / "x.log", "ignored");
  write_repo_file(f.path() / "dir" / "1", "changed");
  git(f.path(), {"remote", "add", "origin", "https://example.com/o/r.git"});
  auto info = read_git_info(f.path());
  // The two changes are the new .gitignore and the edited dir/1. x.log matches *.log and isn't
  // counted.
  EXPECT_EQ(json::compact(serialize_git_info(info)),
            R"({"branch":"main","changed":2,"remote":"https://example.com/o/r.git"})");
  git(f.path(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(read_git_info(f.path()).branch, std::optional<std::string>("HEAD"));
  // A folder inside a repository, without one of its own, is no repository.
  EXPECT_EQ(read_git_info(f.path() / "dir").changed, 0u);
  // The enclosing repository has a commit, so an upward search would have returned a history here.
  EXPECT_TRUE(git_history(f.path() / "dir", 100).empty());
}

namespace {

// git's own list of what a commit of the project would take: each line of `status --porcelain
// -uall` (a folder holding a repository of its own is one line ending with "/").
std::vector<std::string> git_status_lines(const fs::path& folder) {
  std::vector<std::string> out;
  std::string text = git(folder, {"status", "--porcelain", "-uall"});
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Builds the least that git accepts as a repository: `objects`, `refs` and a HEAD. The caller
// chooses HEAD's text, so a case can spoil that one part and leave the rest valid.
void write_gitdir(const fs::path& git_folder, const std::string& head) {
  fs::create_directories(git_folder / "objects");
  fs::create_directories(git_folder / "refs");
  files::write_file_atomic(git_folder / "HEAD", head);
}

}  // namespace

// A .git already standing in a folder of the project (made by hand, by a tool, by a teammate):
// the program's count of changes and its commits take as a repository of its own exactly what
// the git program takes for one, no more and no less, with files tracked in that folder or not.
TEST(NestedRepositories, CountedAndCommittedExactlyAsGitDoes) {
  ASSERT_TRUE(home_ready);
  const struct {
    const char* name;
    // Puts a .git into `uploads`, which already holds files. `outside` is a sibling of the
    // project, for repositories that the .git only points to.
    std::function<void(const fs::path& uploads, const fs::path& outside)> place;
  } layouts[] = {
      {"a repository made by git init", [](const fs::path& u, const fs::path&) { git(u, {"init", "-q"}); }},
      {"a repository with a commit",
       [](const fs::path& u, const fs::path&) {
         git(u, {"init", "-q"});
         git(u, {"-c", "user.name=A", "-c", "user.email=a@localhost", "commit", "-q", "--allow-empty", "-m", "x"});
       }},
      {"an empty .git folder", [](const fs::path& u, const fs::path&) { fs::create_directories(u / ".git"); }},
      {"a .git folder without HEAD",
       [](const fs::path& u, const fs::path&) {
         fs::create_directories(u / ".git" / "objects");
         fs::create_directories(u / ".git" / "refs");
       }},
      {"a .git folder with HEAD but no objects",
       [](const fs::path& u, const fs::path&) {
         fs::create_directories(u / ".git" / "refs");
         files::write_file_atomic(u / ".git" / "HEAD", "ref: refs/heads/main\n");
       }},
      {"a .git folder whose HEAD is no ref",
       [](const fs::path& u, const fs::path&) { write_gitdir(u / ".git", "main\n"); }},
      {"a .git folder with a detached HEAD",
       [](const fs::path& u, const fs::path&) { write_gitdir(u / ".git", std::string(40, 'a') + "\n"); }},
      {"a .git folder whose HEAD is a link into refs",
       [](const fs::path& u, const fs::path&) {
         write_gitdir(u / ".git", "");
         // The empty HEAD has to go first, since a link can't be created over an existing file.
         // The new link's target doesn't exist, which is how a branch without commits looks.
         fs::remove(u / ".git" / "HEAD");
         fs::create_symlink("refs/heads/main", u / ".git" / "HEAD");
       }},
      {"a .git file naming a repository",
       [](const fs::path& u, const fs::path& out) {
         git(out, {"init", "-q", "repo"});
         files::write_file_atomic(u / ".git", "gitdir: " + (out / "repo" / ".git").string() + "\n");
       }},
      {"a .git file naming a repository by a relative path",
       [](const fs::path& u, const fs::path& out) {
         git(out, {"init", "-q", "repo"});
         // Relative paths start from the folder holding the .git file: from proj/uploads, two
         // levels up is the temporary folder, which contains `outside`. This text also has no
         // final newline.
         files::write_file_atomic(u / ".git", "gitdir: ../../outside/repo/.git");
       }},
      {"a .git file of other text", [](const fs::path& u, const fs::path&) { files::write_file_atomic(u / ".git", "hello\n"); }},
      {"a .git file naming no repository",
       [](const fs::path& u, const fs::path& out) { files::write_file_atomic(u / ".git", "gitdir: " + out.string() + "\n"); }},
      {"an empty .git file", [](const fs::path& u, const fs::path&) { files::write_file_atomic(u / ".git", ""); }},
      {"a .git link to a repository",
       [](const fs::path& u, const fs::path& out) {
         git(out, {"init", "-q", "repo"});
         fs::create_directory_symlink(out / "repo" / ".git", u / ".git");
       }},
      {"a .git link to a folder that is none",
       [](const fs::path& u, const fs::path& out) { fs::create_directory_symlink(out, u / ".git"); }},
      {"a .git link to nothing", [](const fs::path& u, const fs::path& out) { fs::create_symlink(out / "gone", u / ".git"); }},
      {"a .git FIFO", [](const fs::path& u, const fs::path&) { ASSERT_EQ(::mkfifo((u / ".git").c_str(), 0644), 0); }},
      {"a repository deeper down, below a .git that is none",
       [](const fs::path& u, const fs::path&) {
         // The empty .git doesn't make `uploads` a repository, so its files are still listed one
         // by one and only `lib` stands apart, with a.js hidden inside it.
         fs::create_directories(u / ".git");
         fs::create_directories(u / "lib");
         files::write_file_atomic(u / "lib" / "a.js", "a");
         git(u / "lib", {"init", "-q"});
       }},
  };
  for (const bool tracked_before : {false, true}) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(layout.name) + (tracked_before ? ", with a file of the folder tracked" : ""));
      Folder f;
      init_project_repo(f.path());
      const fs::path uploads = f.path() / "uploads";
      const fs::path outside = f.dir.path() / "outside";
      fs::create_directories(outside);
      if (tracked_before) {
        write_repo_file(uploads / "kept.txt", "kept");
        // Must be committed before the .git is placed, so that kept.txt is already tracked when
        // `uploads` may turn into a repository of its own.
        ASSERT_TRUE(commit_project(f.path(), "Keep"));
      }
      write_repo_file(uploads / "logo.png", "png");
      write_repo_file(uploads / "brand" / "photo.jpg", "jpg");
      if (tracked_before) files::write_file_atomic(uploads / "kept.txt", "changed");
      // An ASSERT inside the lambda only returns from the lambda. The wrapper turns its failure
      // into one that stops this test.
      ASSERT_NO_FATAL_FAILURE(layout.place(uploads, outside));

      // Taken before the commit, as the reference for both the count and what is left afterwards.
      const auto before = git_status_lines(f.path());
      std::vector<std::string> repositories;
      std::size_t files_listed = 0;
      for (const auto& line : before) {
        if (line.ends_with('/')) repositories.push_back(line);
        else ++files_listed;
      }
      EXPECT_EQ(read_git_info(f.path()).changed, files_listed) << testing::PrintToString(before);
      EXPECT_NO_THROW(commit_project(f.path(), "Uploads"));
      // What is left is what git takes for repositories of their own, and nothing of .git went in.
      EXPECT_EQ(git_status_lines(f.path()), repositories) << testing::PrintToString(before);
      const std::string tree = git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD"});
      // The slash matters: .gitignore is in the tree and would match a plain ".git".
      EXPECT_EQ(tree.find(".git/"), std::string::npos) << tree;
      // Nested repositories still show up in git's status but never add to this count.
      EXPECT_EQ(read_git_info(f.path()).changed, 0u);
    }
  }
}

// A rule file that git reads on its way (.gitignore, .gitattributes, at the top or in a folder)
// that is a FIFO, a link out of the project or to a device, or over the bound: the commit and the
// count of changes answer at once with the file named, never waiting on it nor taking rules from
// outside; a link to a file inside the project is read as git reads a plain one.
TEST(CommitReads, ARuleFileThatIsNoPlainFileNeverHoldsACommitNorLeadsItOut) {
  ASSERT_TRUE(home_ready);
  const struct {
    const char* name;
    // Relative to the project, and also the name the error message has to give.
    const char* at;
    std::function<void(const fs::path& file, const fs::path& outside)> place;
    const char* cause;  // null: the commit is made, holding `tree` of uploads/
    // The default lets the failing cases leave it out.
    const char* tree = nullptr;
  } cases[] = {
      {"a FIFO at .gitignore", ".gitignore",
       [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "it isn't a regular file"},
      {"a FIFO at a folder's .gitattributes", "uploads/.gitattributes",
       [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "it isn't a regular file"},
      {"a link out of the project at .gitignore", ".gitignore",
       [](const fs::path& p, const fs::path& out) { fs::create_symlink(out / "rules", p); }, "it leads out of its folder"},
      {"a link to /dev/zero at a folder's .gitignore", "uploads/.gitignore",
       [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); }, "it leads out of its folder"},
      {".gitignore over the bound", ".gitignore",
       [](const fs::path& p, const fs::path&) { files::write_file_atomic(p, std::string((8 << 20) + 1, '#')); },
       "it is larger than 8 MiB"},
      {"a link to a file inside the project at .gitignore", ".gitignore",
       [](const fs::path& p, const fs::path&) {
         // The rule drops x.log, so a tree with only logo.png proves that the link was followed
         // and its rules applied.
         files::write_file_atomic(p.parent_path() / "rules.txt", "*.log\n");
         fs::create_symlink("rules.txt", p);
       },
       nullptr, "uploads/logo.png"},
      {"a folder at .gitignore", ".gitignore", [](const fs::path& p, const fs::path&) { fs::create_directories(p); },
       nullptr, "uploads/logo.png\nuploads/x.log"},
      {"a link to a folder inside the project at a folder's .gitignore", "uploads/.gitignore",
       [](const fs::path& p, const fs::path&) { fs::create_directory_symlink("..", p); }, nullptr,
       "uploads/.gitignore\nuploads/logo.png\nuploads/x.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    init_project_repo(f.path());
    const fs::path outside = f.dir.path() / "outside";
    write_repo_file(outside / "rules", "*.png\n");
    write_repo_file(f.path() / "uploads" / "logo.png", "png");
    write_repo_file(f.path() / "uploads" / "x.log", "log");
    const fs::path file = f.path() / c.at;
    // `init_project_repo` has already written the top .gitignore, and the case needs that name
    // free. Where the file doesn't exist, the removal does nothing.
    fs::remove(file);
    ASSERT_NO_FATAL_FAILURE(c.place(file, outside));
    // Kept to show at the end that a failed commit didn't move HEAD.
    const std::string head = git(f.path(), {"rev-parse", "HEAD"});
    // Each on a thread of its own: a read that waits on the FIFO is let go after the limit by
    // opening the FIFO for writing, so the case fails instead of holding the test.
    auto within_limit = [&](const std::function<void()>& step) {
      // The thread's lambda copies these shared pointers, so both sides see the same flag and
      // text.
      auto done = std::make_shared<std::atomic<bool>>(false);
      auto error = std::make_shared<std::string>();
      std::thread t([=] {
        try {
          step();
        } catch (const std::exception& e) {
          *error = error_text(e);
        }
        *done = true;
      });
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!*done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Recorded before the FIFO is released below, so a step that only finished because of that
      // help still counts as having waited.
      const bool answered = *done;
      while (!*done) {
        // Without O_NONBLOCK this open would itself wait for a reader; with it, the call fails
        // until one is there. Closing the descriptor gives the reader end of file, and the loop
        // repeats in case the step opens the FIFO again.
        int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // The join comes before `error` is read, so the thread has finished with the text. An empty
      // result means the step threw nothing.
      t.join();
      EXPECT_TRUE(answered) << "it waited on " << c.at;
      return *error;
    };
    const std::string committed = within_limit([&] { commit_project(f.path(), "Uploads"); });
    // Runs whether or not the commit failed, since the count reads the same rule files and has to
    // fail on its own.
    const std::string counted = within_limit([&] { read_git_info(f.path()); });
    if (c.cause == nullptr) {
      EXPECT_EQ(committed, "");
      EXPECT_EQ(counted, "");
      // Limited to `uploads`, so a link or rules.txt at the top doesn't appear. A link to a folder
      // gives no rules and is itself committed, which is why the last case lists
      // uploads/.gitignore next to x.log.
      EXPECT_EQ(git(f.path(), {"ls-tree", "-r", "--name-only", "HEAD", "--", "uploads"}), c.tree);
      continue;
    }
    EXPECT_EQ(committed, std::string("couldn't read ") + c.at + ": " + c.cause);
    // The count puts its own words before the same cause, while the commit reports the cause
    // alone.
    EXPECT_EQ(counted, std::string("couldn't read the project's changes: couldn't read ") + c.at + ": " + c.cause);
    EXPECT_EQ(git(f.path(), {"rev-parse", "HEAD"}), head);
  }
}
