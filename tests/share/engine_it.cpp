// The shared-project git engine against real repositories: bare repositories reached through
// file:// for the merge rules, and a loopback git host (git http-backend behind Basic auth) for
// credentials, hook rejections and where the token may end up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "context/git.hpp"
#include "context/git_history.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "share/engine.hpp"
#include "support/git_host.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace morvane::share;

namespace {

// The static pointer makes the lambda run once, on the first call, and later calls only return the
// path. From then on, each git process started here reads a fresh HOME and config folder and no
// system config, so a developer's own name, hooks or aliases can't change a result.
const fs::path& private_home() {
  static files::TempDir* home = [] {
    auto* d = &morvane::test::lasting_temp_dir("share-home-");
    ::setenv("HOME", d->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (d->path() / ".config").c_str(), 1);
    return d;
  }();
  return home->path();
}
// Initialising this constant calls private_home() before main runs the tests, so the environment
// is set before the first git command. Each test that uses a repository asserts it first.
const bool home_ready = !private_home().empty();

using morvane::test::git;
// Parent folders are made on the way, so a test can write a nested path such as
// .morvane/comments/2-mate.json in one call.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// A file that can't be read gives the text "<missing>", so a failed comparison shows what happened
// and the test carries on to its other checks.
std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// A bare "team" repository, one project folder shared into it, and a teammate's clone.
struct Team {
  // This must stay the first member: the paths and the URL below are built from it in declaration
  // order, and it is destroyed after them.
  files::TempDir dir{"share-team-"};
  fs::path bare = dir.path() / "owner" / "repo.git";
  fs::path mine = dir.path() / "mine";
  fs::path theirs = dir.path() / "theirs";
  std::string url = "file://" + bare.string();

  Team() {
    fs::create_directories(bare);
    // The branch is named here so that the bare repository's HEAD, the clone's checkout and the
    // later pushes to main all agree, whatever git's default branch name is.
    git(bare, {"init", "--bare", "-q", "-b", "main"});
    context::init_project_repo(mine);
    write(mine / "index.html", "<h1>Home</h1>\n");
    write(mine / "about.html", "<p>About</p>\n");
    write(mine / "style.css", "body{}\n");
    first_push(mine, "me", url, "");
    // EXPECT is used because the fatal ASSERT macros return from the function, which googletest
    // doesn't allow in a constructor.
    auto r = test::run_program({"git", "clone", "-q", url, theirs.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The private home holds no git identity, so the clone needs its own before teammate_commits
    // can commit.
    git(theirs, {"config", "user.name", "mate"});
    git(theirs, {"config", "user.email", "mate@example.test"});
  }
  // Staging with -A records deletions as well as edits and new files, which the delete and reshape
  // tests rely on. The push isn't forced, so the clone must already contain the tip of main; call
  // this before the other side pushes anything new.
  void teammate_commits(const std::string& message) {
    git(theirs, {"add", "-A"});
    git(theirs, {"commit", "-q", "-m", message});
    git(theirs, {"push", "-q", "origin", "main"});
  }
};

}  // namespace

// A trailing ".vN" is dropped from the stem when N reads as a number that fits in 32 bits, and
// counting then starts at 1 until a name is free. So about.v1.html with v1 taken gives
// about.v2.html, not about.v1.v1.html. 4294967295 still fits and is dropped; 4294967296 doesn't,
// so it stays as part of the name, as does ".vx".
TEST(VariantName, TakesTheFirstFreeNameFromTheBaseStem) {
  struct Case {
    std::string page;
    std::vector<std::string> taken;
    std::string want;
  };
  std::vector<Case> cases = {
      {"about.html", {}, "about.v1.html"},
      {"about.html", {"about.v1.html"}, "about.v2.html"},
      {"about.v1.html", {"about.v1.html"}, "about.v2.html"},
      {"about.v+7.html", {}, "about.v1.html"},
      {"deck/slide.v12.html", {}, "deck/slide.v1.html"},
      {"a.vx.html", {}, "a.vx.v1.html"},
      {"a.v4294967296.html", {}, "a.v4294967296.v1.html"},
      {"a.v4294967295.html", {}, "a.v1.html"},
  };
  for (const auto& c : cases) {
    // The naming function learns which names are in use only through this callback, so the cases
    // need no files on disk. It is asked about the whole name, folder included.
    auto taken = [&](const std::string& n) {
      return std::find(c.taken.begin(), c.taken.end(), n) != c.taken.end();
    };
    EXPECT_EQ(variant_page_name(c.page, taken), c.want) << c.page;
  }
}

// The host must match as a whole. The address with ".evil.test" added begins with the allowed
// host's text, so a plain prefix test would wrongly accept it.
TEST(TokenHost, OnlyTheGitHubWebHostGetsTheToken) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The allowed host is read from the endpoint table instead of being written out, so the cases
  // follow whatever the table holds when the test runs.
  std::string web = endpoints::base(endpoints::Key::github_web);
  std::vector<Case> cases = {
      {web + "/o/r.git", true},
      {web + "/o/r.git/info/refs?service=git-upload-pack", true},
      {"http://127.0.0.1:1/o/r.git", false},
      {web + ".evil.test/o/r.git", false},
      {"file:///tmp/o/r.git", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_allowed_for(c.url), c.allowed) << c.url;
}

TEST(SharedPull, BothSidesChangeOnePageAndEachKeepsTheOtherAsVariant) {
  ASSERT_TRUE(home_ready);
  Team t;
  // A teammate edits index.html and adds a comment; I edit index.html and add my own comment.
  write(t.theirs / "index.html", "<h1>Theirs</h1>\n");
  // Each comment is a file of its own, so comments added on both sides merge without a conflict,
  // unlike the two edits to index.html.
  write(t.theirs / ".morvane/comments/2-mate.json", "{\"id\":2}\n");
  t.teammate_commits("Their edit");
  // These two writes are left uncommitted on purpose: the pull has to record them itself before it
  // can merge.
  write(t.mine / "index.html", "<h1>Mine</h1>\n");
  write(t.mine / ".morvane/comments/1-me.json", "{\"id\":1}\n");

  Synced mine = pull_shared_project(t.mine, t.url, "");
  EXPECT_TRUE(mine.pushed);
  ASSERT_EQ(mine.conflicts.size(), 1u);
  // The pair holds the page's own name first, then the name given to the team's version. The local
  // text keeps the original name.
  EXPECT_EQ(mine.conflicts[0], std::make_pair(std::string("index.html"), std::string("index.v1.html")));
  EXPECT_EQ(read(t.mine / "index.html"), "<h1>Mine</h1>\n");
  EXPECT_EQ(read(t.mine / "index.v1.html"), "<h1>Theirs</h1>\n");
  EXPECT_EQ(read(t.mine / ".morvane/comments/2-mate.json"), "{\"id\":2}\n");
  // The git helper returns output without its final newline, so a one-line result can be compared
  // directly.
  EXPECT_EQ(git(t.mine, {"log", "-1", "--format=%s"}),
            "Merge the team's changes (kept both versions of index.html)");
  // An empty status shows that the variant page and both comments are part of the merge commit,
  // not just lying in the folder.
  EXPECT_EQ(git(t.mine, {"status", "--porcelain"}), "");
  // A page counts as pulled when the team's commit changed it, even though the local text stayed
  // under that name.
  EXPECT_NE(std::find(mine.pulled.begin(), mine.pulled.end(), "index.html"), mine.pulled.end());

  // The teammate pulls the merge: a fast-forward, nothing lost on either side.
  git(t.theirs, {"pull", "-q", "--ff-only"});
  EXPECT_EQ(read(t.theirs / "index.html"), "<h1>Mine</h1>\n");
  EXPECT_EQ(read(t.theirs / "index.v1.html"), "<h1>Theirs</h1>\n");
  EXPECT_EQ(read(t.theirs / ".morvane/comments/1-me.json"), "{\"id\":1}\n");

  // A second sync with nothing new pushes nothing.
  Synced again = pull_shared_project(t.mine, t.url, "");
  EXPECT_FALSE(again.pushed);
  EXPECT_TRUE(again.pulled.empty());
}

TEST(SharedPull, TwoEnginesSyncTheSamePageAndBothEndWithBothVersions) {
  ASSERT_TRUE(home_ready);
  Team t;
  // The teammate's folder is a project of its own, synced by the engine too.
  git(t.theirs, {"config", "user.name", "mate"});
  write(t.theirs / "about.html", "<p>Their about</p>\n");
  write(t.mine / "about.html", "<p>My about</p>\n");
  // The first to sync meets no other edit, so its page goes up unchanged. The second sync then has
  // to merge, and its own text takes the plain name.
  Synced first = pull_shared_project(t.theirs, t.url, "");
  EXPECT_TRUE(first.pushed);
  Synced second = pull_shared_project(t.mine, t.url, "");
  EXPECT_TRUE(second.pushed);
  ASSERT_EQ(second.conflicts.size(), 1u);
  Synced back = pull_shared_project(t.theirs, t.url, "");
  // The merge already contains this side's commit, so the folder only moves forward and has
  // nothing to push.
  EXPECT_FALSE(back.pushed);
  // Both folders must end up the same. The side that synced first now finds its own text under
  // about.v1.html.
  for (const fs::path& side : {t.mine, t.theirs}) {
    EXPECT_EQ(read(side / "about.html"), "<p>My about</p>\n") << side;
    EXPECT_EQ(read(side / "about.v1.html"), "<p>Their about</p>\n") << side;
  }
}

// Three rules are checked in one merge: a file that isn't a page keeps the local text with no
// variant, and an edit wins over a deletion, whichever side made the deletion.
TEST(SharedPull, NonPageConflictsKeepTheLocalSideAndDeletionsFollowTheRules) {
  ASSERT_TRUE(home_ready);
  Team t;
  write(t.theirs / "style.css", "body{color:red}\n");
  write(t.theirs / "about.html", "<p>Their about</p>\n");
  fs::remove(t.theirs / "index.html");
  t.teammate_commits("Theirs");
  write(t.mine / "style.css", "body{color:blue}\n");
  fs::remove(t.mine / "about.html");
  write(t.mine / "index.html", "<h1>Kept here</h1>\n");

  Synced s = pull_shared_project(t.mine, t.url, "");
  // Only pages kept in two versions are listed as conflicts, so none of these three outcomes
  // appears, and the merge subject below names no page.
  EXPECT_TRUE(s.conflicts.empty());
  EXPECT_EQ(read(t.mine / "style.css"), "body{color:blue}\n");
  EXPECT_EQ(read(t.mine / "about.html"), "<p>Their about</p>\n");  // deleted here, edited there
  EXPECT_EQ(read(t.mine / "index.html"), "<h1>Kept here</h1>\n");  // edited here, deleted there
  EXPECT_EQ(git(t.mine, {"log", "-1", "--format=%s"}), "Merge the team's changes");
}

TEST(SharedPull, PulledAgentFilesAndLinksAreRemovedButNothingOutsideTheProject) {
  ASSERT_TRUE(home_ready);
  Team t;
  files::TempDir outside("share-outside-");
  write(outside.path() / "keep.txt", "keep\n");
  write(t.theirs / ".mcp.json", "{}\n");
  write(t.theirs / ".claude/settings.json", "{}\n");
  fs::create_symlink("/etc/passwd", t.theirs / "link.html");
  t.teammate_commits("Agent files");
  Synced s = pull_shared_project(t.mine, t.url, "");
  EXPECT_FALSE(fs::exists(t.mine / ".mcp.json"));
  EXPECT_FALSE(fs::exists(t.mine / ".claude"));
  // symlink_status looks at the link itself. A plain exists() would follow it and answer for its
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.mine / "link.html")));
  EXPECT_EQ(read(outside.path() / "keep.txt"), "keep\n");
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  // The list is sorted and tells what the team's commit changed, so it includes entries that were
  // not left in the folder.
  EXPECT_EQ(s.pulled, (std::vector<std::string>{".claude/settings.json", ".mcp.json", "link.html"}));

  // The next sync records the removals and pushes them.
  Synced next = pull_shared_project(t.mine, t.url, "");
  EXPECT_TRUE(next.pushed);
  git(t.theirs, {"pull", "-q", "--ff-only"});
  EXPECT_FALSE(fs::exists(t.theirs / ".mcp.json"));
}

// The user's own entries at names the team's commit brings (here ones this folder's git ignores:
// the user's own .mcp.json, a link of theirs to a file outside) are not what the last commit
// holds there, so the pull leaves them; nothing after it removes them either.
TEST(SharedPull, TheUsersOwnEntriesAtPulledAgentAndLinkNamesStay) {
  ASSERT_TRUE(home_ready);
  Team t;
  files::TempDir outside("share-outside-");
  write(outside.path() / "notes.md", "my notes\n");
  // Ignoring the three names keeps them out of the commit the pull makes first, so the user's
  // entries stay untracked when the team's files of the same names arrive.
  write(t.mine / ".gitignore", ".mcp.json\nnotes.md\nalias.html\n");
  write(t.mine / ".mcp.json", "{\"mine\":true}\n");
  fs::create_symlink(outside.path() / "notes.md", t.mine / "notes.md");
  fs::create_symlink("index.html", t.mine / "alias.html");
  write(t.theirs / ".mcp.json", "{}\n");
  write(t.theirs / "notes.md", "their notes\n");
  fs::create_symlink("about.html", t.theirs / "alias.html");
  git(t.theirs, {"add", "-f", ".mcp.json", "notes.md", "alias.html"});
  git(t.theirs, {"commit", "-q", "-m", "Their files"});
  git(t.theirs, {"push", "-q", "origin", "main"});

  Synced s = pull_shared_project(t.mine, t.url, "");
  for (const char* name : {".mcp.json", "notes.md", "alias.html"}) {
    EXPECT_NE(std::find(s.pulled.begin(), s.pulled.end(), name), s.pulled.end()) << name;
  }
  // An agent file that came from the team would be removed, as the earlier test shows; this one
  // holds the user's own text and so survives.
  EXPECT_EQ(read(t.mine / ".mcp.json"), "{\"mine\":true}\n");
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(t.mine / "notes.md")));
  // The link's stored target is compared, because reading through it couldn't tell a kept link
  // from a copy of the file.
  EXPECT_EQ(fs::read_symlink(t.mine / "notes.md"), outside.path() / "notes.md");
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(t.mine / "alias.html")));
  EXPECT_EQ(fs::read_symlink(t.mine / "alias.html"), "index.html");
  // Writing the team's notes.md through the user's link would have changed this file outside the
  // project.
  EXPECT_EQ(read(outside.path() / "notes.md"), "my notes\n");
}

// The team's commit changes the tree's shape: the pull leaves the folder as git would (a folder
// turned into a file and back, an emptied folder gone, an executable mode kept), makes no link,
// agent file or anything in a repository folder, and leaves the index matching the folder.
TEST(SharedPull, TheTeamsTreeComesInWholeWithItsShapes) {
  ASSERT_TRUE(home_ready);
  Team t;
  write(t.theirs / "deck" / "one.html", "<p>1</p>\n");
  write(t.theirs / "old" / "deep" / "gone.css", "x\n");
  write(t.theirs / "shape", "a file first\n");
  t.teammate_commits("Shapes");
  // The first pull brings the starting shapes into my folder, so the second has to turn real
  // entries from one kind into another.
  pull_shared_project(t.mine, t.url, "");
  ASSERT_EQ(read(t.mine / "old" / "deep" / "gone.css"), "x\n");

  fs::remove_all(t.theirs / "deck");
  write(t.theirs / "deck", "now a file\n");
  fs::remove_all(t.theirs / "old");
  fs::remove(t.theirs / "shape");
  write(t.theirs / "shape" / "inside.html", "<p>in</p>\n");
  write(t.theirs / "run.sh", "#!/bin/sh\n");
  // Git records the owner's execute bit as part of the file's mode, so the commit carries it to
  // the other side.
  fs::permissions(t.theirs / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("index.html", t.theirs / "alias.html");
  write(t.theirs / ".mcp.json", "{}\n");
  write(t.theirs / "about.html", "<p>Their about</p>\n");
  t.teammate_commits("New shapes");
  Synced s = pull_shared_project(t.mine, t.url, "");
  EXPECT_TRUE(s.conflicts.empty());
  struct Case {
    std::string path;
    std::string what;  // "missing", "folder" or the file's bytes
  };
  for (const Case& c : std::vector<Case>{{"deck", "now a file\n"},
                                         {"old", "missing"},
                                         {"shape", "folder"},
                                         {"shape/inside.html", "<p>in</p>\n"},
                                         {"run.sh", "#!/bin/sh\n"},
                                         {"alias.html", "missing"},
                                         {".mcp.json", "missing"},
                                         {"about.html", "<p>Their about</p>\n"},
                                         {"index.html", "<h1>Home</h1>\n"}}) {
    // The entry itself is examined without following links, so an alias.html link would count as
    // present and fail its "missing" case.
    const auto st = fs::symlink_status(t.mine / c.path);
    if (c.what == "missing") EXPECT_FALSE(fs::exists(st)) << c.path;
    else if (c.what == "folder") EXPECT_TRUE(fs::is_directory(st)) << c.path;
    else EXPECT_EQ(read(t.mine / c.path), c.what) << c.path;
  }
  EXPECT_NE(fs::status(t.mine / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Only what the pull never makes here reads as changed.
  EXPECT_EQ(git(t.mine, {"status", "--porcelain"}), " D .mcp.json\n D alias.html");
}

// What stands at a pulled name and isn't what the last commit holds there (here a FIFO, which
// no commit records) is never opened for writing and stays; the team's page is kept beside it.
TEST(SharedPull, AnEntryThatIsntTheCommittedOneStaysAndThePageGoesBeside) {
  ASSERT_TRUE(home_ready);
  Team t;
  write(t.theirs / "news.html", "<h1>News</h1>\n");
  t.teammate_commits("News");
  // Opening a FIFO for writing normally blocks until something reads from it, so an engine that
  // tried would hang here instead of replacing the entry.
  ASSERT_EQ(::mkfifo((t.mine / "news.html").c_str(), 0644), 0);
  Synced s = pull_shared_project(t.mine, t.url, "");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(t.mine / "news.html")));
  // My side never committed a news.html, yet the name is occupied, so the page is reported and
  // placed just as if two edits had clashed.
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0], std::make_pair(std::string("news.html"), std::string("news.v1.html")));
  EXPECT_EQ(read(t.mine / "news.v1.html"), "<h1>News</h1>\n");
}

// A folder on a pulled file's way that is a link here (the project's .morvane to a folder
// outside): nothing is written where it points, and the pull still brings in the rest.
TEST(SharedPull, AFolderThatIsALinkHereNeverLeadsAPulledFileOut) {
  ASSERT_TRUE(home_ready);
  Team t;
  files::TempDir outside("share-outside-");
  fs::create_directory_symlink(outside.path(), t.mine / ".morvane");
  write(t.theirs / ".morvane" / "comments" / "2-mate.json", "{\"id\":2}\n");
  write(t.theirs / "about.html", "<p>Their about</p>\n");
  t.teammate_commits("Comment");
  pull_shared_project(t.mine, t.url, "");
  // Following the link would have created a comments folder here, so an empty folder proves that
  // not even a directory was made.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(read(t.mine / "about.html"), "<p>Their about</p>\n");
}

TEST(SharedPull, ALinkedClaudeFolderIsRemovedAsALinkOnly) {
  ASSERT_TRUE(home_ready);
  Team t;
  files::TempDir outside("share-outside-");
  write(outside.path() / "settings.json", "mine\n");
  fs::create_symlink(outside.path(), t.mine / ".claude");
  pull_shared_project(t.mine, t.url, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.mine / ".claude")));
  // A recursive removal that went through the link would have deleted this file. Only the link
  // inside the project may go.
  EXPECT_EQ(read(outside.path() / "settings.json"), "mine\n");
}

TEST(SharedPull, AFailedEditsCommitStopsThePullBeforeAnyCheckout) {
  ASSERT_TRUE(home_ready);
  Team t;
  write(t.theirs / "index.html", "<h1>Theirs</h1>\n");
  t.teammate_commits("Theirs");
  write(t.mine / "index.html", "<h1>Unsaved</h1>\n");
  // Git won't update the index while this lock file exists, so the commit that records the edits
  // fails before anything is merged.
  write(t.mine / ".git/index.lock", "");
  try {
    pull_shared_project(t.mine, t.url, "");
    // Reaching this line means the pull returned normally; the test needs the Error with exactly
    // the text below.
    FAIL() << "the pull went on";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "couldn't record your edits before syncing");
  }
  EXPECT_EQ(read(t.mine / "index.html"), "<h1>Unsaved</h1>\n");
}

TEST(SharedPull, AnUnreachableRepositoryFailsWithTheFetchText) {
  ASSERT_TRUE(home_ready);
  Team t;
  try {
    pull_shared_project(t.mine, "file://" + (t.dir.path() / "nowhere.git").string(), "");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "couldn't reach the shared project on GitHub");
    // The message is general, so the error must also carry at least one cause beneath it.
    EXPECT_FALSE(e.causes().empty());
  }
}

// The bare repository has no commit yet, so there is no team branch to merge. The pull records the
// uncommitted page, pushes main and reports nothing pulled.
TEST(SharedPull, AFreshRepositoryGetsTheLocalBranch) {
  ASSERT_TRUE(home_ready);
  files::TempDir dir("share-fresh-");
  fs::path bare = dir.path() / "r.git";
  fs::create_directories(bare);
  git(bare, {"init", "--bare", "-q", "-b", "main"});
  fs::path mine = dir.path() / "p";
  context::init_project_repo(mine);
  write(mine / "index.html", "x");
  Synced s = pull_shared_project(mine, "file://" + bare.string(), "");
  EXPECT_TRUE(s.pushed);
  EXPECT_TRUE(s.pulled.empty());
  // Asking the bare repository shows that the commit arrived there. "Edits" is the subject the
  // engine gives to changes it records itself.
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}), "Edits");
}

TEST(Restore, RecordsFirstThenBringsBackTheRevision) {
  ASSERT_TRUE(home_ready);
  files::TempDir dir("share-restore-");
  fs::path p = dir.path() / "p";
  context::init_project_repo(p);
  write(p / "index.html", "one");
  auto first = context::commit_project(p, "One");
  ASSERT_TRUE(first);
  write(p / "index.html", "two");
  write(p / "new.html", "new");
  auto head = context::commit_project(p, "Two");

  // Restoring HEAD with a clean folder changes nothing.
  EXPECT_EQ(restore_to_revision(p, *head, "Restore"), std::nullopt);

  write(p / "index.html", "three");
  write(p / "draft.html", "never committed");
  auto id = restore_to_revision(p, *first, "Restore \u201cOne\u201d (" + *first + ")");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, git(p, {"rev-parse", "HEAD"}));
  // The full 40-digit id is returned, not a shortened one.
  EXPECT_EQ(id->size(), 40u);
  EXPECT_EQ(read(p / "index.html"), "one");
  EXPECT_FALSE(fs::exists(p / "new.html"));
  EXPECT_FALSE(fs::exists(p / "draft.html"));
  EXPECT_EQ(git(p, {"log", "-2", "--format=%s"}),
            "Restore \u201cOne\u201d (" + *first + ")\nBefore restore");
  // The draft is gone from the folder but can still be read from the commit before the restore,
  // which is why that commit has to come first.
  EXPECT_EQ(git(p, {"show", "HEAD~1:draft.html"}), "never committed");
}

TEST(Restore, AFailedRecordingCommitLeavesTheFolderAlone) {
  ASSERT_TRUE(home_ready);
  files::TempDir dir("share-restore-");
  fs::path p = dir.path() / "p";
  context::init_project_repo(p);
  write(p / "index.html", "one");
  auto first = context::commit_project(p, "One");
  write(p / "index.html", "unsaved");
  write(p / ".git/index.lock", "");
  // The lock makes the recording commit fail, and the restore must stop there, because going on
  // would overwrite text that no commit holds.
  EXPECT_THROW(restore_to_revision(p, *first, "Restore"), Error);
  EXPECT_EQ(read(p / "index.html"), "unsaved");
  // With the lock gone, the next failure can only come from the unknown revision.
  fs::remove(p / ".git/index.lock");
  EXPECT_THROW(restore_to_revision(p, "no-such-revision", "Restore"), Error);
}

// ---- the loopback git host ------------------------------------------------------------------

namespace {

struct GitHost {
  files::TempDir dir{"share-host-"};
  fs::path root = dir.path() / "root";
  fs::path log = dir.path() / "requests.log";
  fs::path endpoints_file = dir.path() / "endpoints.json";
  // Declared after the folder, the server is destroyed before the files it serves are deleted.
  std::unique_ptr<test::LoopbackGitHost> server;
  std::string origin;

  // The password given here is the one the server expects, so tests pass their token and then use
  // that same token, or a different one, with the engine.
  explicit GitHost(const std::string& password) {
    fs::create_directories(root / "owner" / "repo.git");
    git(root / "owner" / "repo.git", {"init", "--bare", "-q", "-b", "main"});
    server = std::make_unique<test::LoopbackGitHost>(root, password, log);
    origin = server->origin();
  }
  // Points GitHub's web host at `web` for this process.
  void use_web_host(const std::string& web) {
    // The override takes effect in three steps: write the file, name it in the environment, then
    // reload the table. Without the reload, the engine would keep using the addresses it already
    // holds.
    write(endpoints_file, "{\"endpoints\": {\"github_web\": \"" + web + "\"}}");
    ::setenv("MORVANE_ENDPOINTS", endpoints_file.c_str(), 1);
    endpoints::reload();
  }
  ~GitHost() {
    ::unsetenv("MORVANE_ENDPOINTS");
    // The variable is cleared before this reload, so later tests see the default endpoints again.
    // Otherwise they would depend on a file that is deleted with this object.
    endpoints::reload();
  }
};

// Joins the text of all regular files below the folder so that one search covers them. Git's
// object store is skipped because its contents are compressed and a plain text search there would
// tell nothing.
std::string all_text_under(const fs::path& folder) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().string().find("/objects/") == std::string::npos) {
      out += read(e.path());
    }
  }
  return out;
}

}  // namespace

TEST(SharedHost, AHookRejectionIsTriedThreeTimesAndTheTokenStaysInMemory) {
  ASSERT_TRUE(home_ready);
  const std::string token = "tok-3f9a1c";
  GitHost host(token);
  host.use_web_host(host.origin);
  std::string url = shared_repo_url("owner/repo");
  ASSERT_EQ(url, host.origin + "/owner/repo.git");

  files::TempDir work("share-work-");
  fs::path mine = work.path() / "mine";
  context::init_project_repo(mine);
  write(mine / "index.html", "hello");
  first_push(mine, "me", url, token);
  EXPECT_EQ(git(host.root / "owner/repo.git", {"log", "-1", "--format=%s", "main"}), "Edits");

  // The host now refuses every push with its hook.
  fs::path hook = host.root / "owner/repo.git/hooks/pre-receive";
  fs::path count = host.dir.path() / "hook-runs";
  // A pre-receive hook that exits with 1 refuses the whole push. Each run adds a line to the count
  // file, which therefore shows how many pushes reached the host.
  write(hook, "#!/bin/sh\necho run >> " + count.string() + "\necho 'frozen' >&2\nexit 1\n");
  // Git runs a hook only if it is executable.
  fs::permissions(hook, fs::perms::owner_all);
  write(mine / "index.html", "changed");
  Synced s = pull_shared_project(mine, url, token);
  // A refused push isn't thrown as an error: the call returns normally and reports it through this
  // flag, after the three tries counted below.
  EXPECT_FALSE(s.pushed);
  EXPECT_EQ(read(count), "run\nrun\nrun\n");

  std::string requests = read(host.log);
  // This shows that the token really was sent, which gives the two searches after it their
  // meaning: it was used, yet it is in neither the repository's files nor its config.
  EXPECT_NE(requests.find("x-access-token:" + token), std::string::npos);
  EXPECT_EQ(all_text_under(mine / ".git").find(token), std::string::npos);
  EXPECT_EQ(git(mine, {"config", "--list"}).find(token), std::string::npos);
}

TEST(SharedHost, ATokenIsNeverAnsweredToAnotherHost) {
  ASSERT_TRUE(home_ready);
  const std::string token = "tok-77e2b0";
  GitHost host(token);
  // The allowed web host is now a name under .invalid, a domain reserved never to resolve, so the
  // loopback address used below is not a host that may receive the token.
  host.use_web_host("https://github.invalid");
  files::TempDir work("share-work-");
  fs::path mine = work.path() / "mine";
  context::init_project_repo(mine);
  try {
    pull_shared_project(mine, host.origin + "/owner/repo.git", token);
    FAIL() << "the pull reached the host";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "couldn't reach the shared project on GitHub");
  }
  // The failure alone isn't enough: the server's request log must show that the token never
  // arrived, not merely that it was refused.
  EXPECT_EQ(read(host.log).find(token), std::string::npos);
}

TEST(SharedHost, CloneGivesAJoinedFolderWithItsIdentity) {
  ASSERT_TRUE(home_ready);
  const std::string token = "tok-c10e";
  GitHost host(token);
  host.use_web_host(host.origin);
  files::TempDir work("share-work-");
  fs::path mine = work.path() / "mine";
  context::init_project_repo(mine);
  write(mine / "index.html", "hello");
  // This push gives the repository a main branch with one page, which the clone below must bring
  // back.
  first_push(mine, "me", shared_repo_url("owner/repo"), token);

  fs::path joined = work.path() / "joined";
  clone_shared_repo(token, shared_repo_url("owner/repo"), joined, "mate");
  EXPECT_EQ(read(joined / "index.html"), "hello");
  EXPECT_EQ(git(joined, {"config", "user.name"}), "mate");
  // The e-mail is built from the user name given to the clone, so commits in the joined folder
  // have an identity although the private home has none.
  EXPECT_EQ(git(joined, {"config", "user.email"}), "mate@users.noreply.github.com");
  // A token placed in the remote's URL would be found here, in .git/config.
  EXPECT_EQ(all_text_under(joined / ".git").find(token), std::string::npos);

  try {
    // A wrong token is refused by the host's password check. The new target folder keeps the
    // earlier clone from being the reason for the failure.
    clone_shared_repo("wrong", shared_repo_url("owner/repo"), work.path() / "denied", "mate");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "couldn't download the shared project");
  }
}
