// The one room for file access in users' folders: reads, writes, folder swaps and renames beneath a
// handle, against the layouts a hostile or careless folder holds, and the provable clean-up of
// what a killed writer left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// A project folder beside an outside folder holding a file that must never change.
struct UserFolderScene {
  // The paths below are built from root in their initialisers, so root has to stay declared first.
  files::TempDir root{"user-folder-"};
  fs::path project = root.path() / "project";
  fs::path outside = root.path() / "outside";
  fs::path outside_file = outside / "keep.txt";
  UserFolderScene() {
    fs::create_directories(project / "sub");
    fs::create_directories(outside);
    files::write_file_atomic(outside_file, "outside bytes");
  }
  // Joins every path beneath the outside folder with the bytes of keep.txt. Comparing the result
  // before and after an operation shows an entry added, removed or renamed there, as well as a
  // changed or missing keep.txt.
  std::string outside_listing() const {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(outside)) out += e.path().string() + "\n";
    return out + files::read_file(outside_file).value_or("<gone>");
  }
};

// Gives the text of the Error that f throws. A call that wrongly succeeds yields "(no error)",
// which matches no expected message; exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "(no error)";
}

// Each hostile layout at a target name, and what a write there must leave.
struct HostileTarget {
  const char* layout;
  std::function<void(const UserFolderScene&, const fs::path& target)> place;
};

// Each row breaks a different shortcut. Opening the target and writing would follow the symbolic
// links and would wait on the FIFO for a reader. The hard link isn't visible as a link at all: it
// is the same file as keep.txt, so only putting a new file in its place leaves the outside bytes
// alone.
const HostileTarget kHostileTargets[] = {
    {"a link to a file outside", [](const UserFolderScene& s, const fs::path& t) { fs::create_symlink(s.outside_file, t); }},
    {"a link to a folder outside", [](const UserFolderScene& s, const fs::path& t) { fs::create_directory_symlink(s.outside, t); }},
    {"a link to /dev/zero", [](const UserFolderScene&, const fs::path& t) { fs::create_symlink("/dev/zero", t); }},
    {"a hard link to a file outside", [](const UserFolderScene& s, const fs::path& t) { fs::create_hard_link(s.outside_file, t); }},
    {"a FIFO", [](const UserFolderScene&, const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0); }},
};

TEST(UserFolder, AWriteReplacesWhateverStandsAtTheTargetAndNeverWritesThroughIt) {
  for (const auto& row : kHostileTargets) {
    SCOPED_TRACE(row.layout);
    UserFolderScene s;
    row.place(s, s.project / "sub" / "page.html");
    // Taken after the layout is placed, so that only the write can account for a difference.
    const std::string before = s.outside_listing();
    const auto folder = files::UserFolder::open(s.project);
    folder.write("sub/page.html", "<p>new</p>");
    EXPECT_EQ(s.outside_listing(), before);
    EXPECT_EQ(folder.kind("sub/page.html"), files::EntryKind::file);
    EXPECT_EQ(files::read_file(s.project / "sub" / "page.html"), "<p>new</p>");
    // Listing the single name also proves that no temporary was left beside the page.
    EXPECT_EQ(folder.list("sub"), std::vector<std::string>{"page.html"});
  }
}

TEST(UserFolder, AReadTakesOnlyARegularFileWithinItsBoundAndNamesItInTheUsersWords) {
  // Reading /dev/zero would never end, and a plain open of the FIFO would wait for a writer that
  // never comes, so the kind of entry has to be settled without either. A link is reported as a
  // link, whatever it points to.
  const struct {
    const char* layout;
    std::function<void(const UserFolderScene&, const fs::path&)> place;
    const char* error;  // nothing: read as "bytes"
  } rows[] = {
      {"a file", [](const UserFolderScene&, const fs::path& t) { files::write_file_atomic(t, "bytes"); }, nullptr},
      {"a link to a file outside", [](const UserFolderScene& s, const fs::path& t) { fs::create_symlink(s.outside_file, t); },
       "couldn't read sub/x.json: it is a link"},
      {"a link to /dev/zero", [](const UserFolderScene&, const fs::path& t) { fs::create_symlink("/dev/zero", t); },
       "couldn't read sub/x.json: it is a link"},
      {"a FIFO without a writer", [](const UserFolderScene&, const fs::path& t) { ::mkfifo(t.c_str(), 0644); },
       "couldn't read sub/x.json: it isn't a regular file"},
      {"a file over the bound", [](const UserFolderScene&, const fs::path& t) { files::write_file_atomic(t, std::string(2 << 20, 'x')); },
       "couldn't read sub/x.json: it is larger than 1 MiB"},
      {"a folder", [](const UserFolderScene&, const fs::path& t) { fs::create_directory(t); },
       "couldn't read sub/x.json: it isn't a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.layout);
    UserFolderScene s;
    row.place(s, s.project / "sub" / "x.json");
    const auto folder = files::UserFolder::open(s.project);
    if (!row.error) {
      // The bound is 1 << 20 bytes, the 1 MiB of the message; the oversized row writes 2 << 20
      // bytes, twice that.
      EXPECT_EQ(folder.read("sub/x.json", 1 << 20), "bytes");
    } else {
      EXPECT_EQ(error_of([&] { folder.read("sub/x.json", 1 << 20); }), row.error);
      // The same refusals come back as nullopt from the variant that doesn't throw.
      EXPECT_EQ(folder.read_or_none("sub/x.json", 1 << 20), std::nullopt);
    }
  }
}

TEST(UserFolder, NamesNeverLeadOutThroughALinkedFolderOrDotDot) {
  UserFolderScene s;
  // Here the link is a folder on the way to the name, not the name itself. Such a link is refused,
  // while one standing at the target of a write or a folder swap is replaced.
  fs::create_directory_symlink(s.outside, s.project / "linked");
  const auto folder = files::UserFolder::open(s.project);
  const std::string before = s.outside_listing();
  EXPECT_EQ(error_of([&] { folder.write("linked/new.txt", "x"); }), "couldn't write linked/new.txt: it is a link");
  EXPECT_EQ(error_of([&] { folder.read("linked/keep.txt", 100); }), "couldn't read linked/keep.txt: it is a link");
  // This path does reach an existing file, so the refusal comes from the ".." and not from
  // something missing.
  EXPECT_EQ(error_of([&] { folder.write("../outside/keep.txt", "x"); }),
            "couldn't write ../outside/keep.txt: it leads out of its folder");
  // The flag asks for the folder to be created; the unchanged listing below shows that nothing was
  // made behind the link before the refusal.
  EXPECT_EQ(error_of([&] { folder.folder("linked/deeper", true); }), "couldn't open linked/deeper: it is a link");
  EXPECT_EQ(error_of([&] { folder.replace_folder("linked/voice", [](const files::UserFolder&) {}); }),
            "couldn't replace linked/voice: it is a link");
  EXPECT_EQ(s.outside_listing(), before);
  // A link that stays inside is read when the caller allows it, one that leads out never.
  files::write_file_atomic(s.project / "real.json", "{}");
  // A relative target is resolved from the folder that holds the link, so this one stays inside
  // the project.
  fs::create_symlink("real.json", s.project / "package.json");
  fs::create_symlink(s.outside_file, s.project / "out.json");
  EXPECT_EQ(folder.read("package.json", 100, true), "{}");
  EXPECT_EQ(error_of([&] { folder.read("out.json", 100, true); }), "couldn't read out.json: it leads out of its folder");
}

TEST(UserFolder, AFolderIsSwappedInWholeAndALinkAtItsNameIsReplaced) {
  UserFolderScene s;
  fs::create_directory_symlink(s.outside, s.project / "voice");
  const std::string before = s.outside_listing();
  const auto folder = files::UserFolder::open(s.project);
  // The builder gets a handle on the new folder while it is being built, and its names are
  // relative to that folder. The result takes the name "voice" only after the builder returns,
  // which is why a builder that throws can leave the old folder as it was.
  folder.replace_folder("voice", [](const files::UserFolder& fresh) {
    fresh.write("voice.yaml", "name: New\n");
    fresh.folder("locales", true).write("en.md", "# English\n");
  });
  EXPECT_EQ(s.outside_listing(), before);
  EXPECT_EQ(folder.kind("voice"), files::EntryKind::folder);
  EXPECT_EQ(folder.read("voice/locales/en.md", 100), "# English\n");
  // A failed build leaves the old folder as it was and nothing beside it.
  EXPECT_THROW(folder.replace_folder("voice", [](const files::UserFolder& fresh) {
    fresh.write("voice.yaml", "half");
    throw Error("the build failed");
  }), Error);
  EXPECT_EQ(folder.read("voice/voice.yaml", 100), "name: New\n");
  std::vector<std::string> names = folder.list();
  std::sort(names.begin(), names.end());
  // Only the two proper names remain, so the half-built folder of the failed attempt is gone as
  // well. The names are sorted because a folder listing has no promised order.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "voice"}));
}

TEST(UserFolder, ARenameIntoAUsersNameNeverReplacesWhatAppearedThere) {
  UserFolderScene s;
  const auto folder = files::UserFolder::open(s.project);
  folder.write(".partial", "export");
  files::write_file_atomic(s.project / "Race.pdf", "the user's own");
  // Supplies the candidates in turn: 1 gives "Race.pdf", which the user's file already holds, and
  // 2 gives "Race 2.pdf", which is free and is returned as the name taken.
  const auto name_for = [](int n) { return n == 1 ? std::string("Race.pdf") : "Race " + std::to_string(n) + ".pdf"; };
  EXPECT_EQ(folder.rename_into_free(folder, ".partial", name_for), "Race 2.pdf");
  EXPECT_EQ(files::read_file(s.project / "Race.pdf"), "the user's own");
  EXPECT_EQ(files::read_file(s.project / "Race 2.pdf"), "export");
}

// A writer killed with its temporary in place (a file, a folder being built), then any later
// process's first write: the killed one's temporaries go, a name that only looks like one stays.
TEST(UserFolder, AKilledWritersTemporariesGoAndLookAlikesStay) {
  // XDG_DATA_HOME is pointed here before the fork, so the child inherits it and both processes
  // work with the same data folder, apart from the user's own.
  files::TempDir home("user-folder-home-");
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  UserFolderScene s;
  // The pipe lets the child say when both temporaries are in place; killing it on a timer could
  // strike before they exist.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto folder = files::UserFolder::open(s.project);
    // Has to stay in scope until the kill. SIGKILL runs no destructors, so the file is left on
    // disk as after a real crash.
    files::Temporary file(folder, "page.html", files::Temporary::Kind::file);
    folder.replace_folder("voice", [&](const files::UserFolder& fresh) {
      fresh.write("voice.yaml", "half");
      (void)!::write(ready[1], "r", 1);
      // The builder never returns, so the folder is never swapped in and stays under its temporary
      // name.
      for (;;) ::pause();
    });
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  // Blocks until the child's byte arrives. As the parent has closed its own write end, a child
  // that dies early makes this return 0 and fail the test instead of hanging it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  // A user's own files under names like the program's, old and new.
  files::write_file_atomic(s.project / ".draft.md.tmp-abc123", "mine");
  files::write_file_atomic(s.project / "sub" / ".notes.morvane-tmp-abc123", "mine too");
  std::size_t marked = 0;
  // Looks at the project's top level only, where ".draft.md.tmp-abc123" lies too; the count of 2
  // shows that it isn't taken for one of the program's names.
  for (const auto& e : fs::directory_iterator(s.project)) marked += files::is_temporary_name(e.path().filename().string());
  EXPECT_EQ(marked, 2u);  // the killed writer's file and folder

  // The child has been reaped by now, so its temporaries have no living owner. Exactly its file
  // and its folder go, and both look-alikes stay.
  EXPECT_EQ(files::remove_abandoned_temporaries(), 2u);
  std::vector<std::string> names = files::UserFolder::open(s.project).list();
  std::sort(names.begin(), names.end());
  // Neither "page.html" nor "voice" appears, since the killed writer finished neither of them.
  EXPECT_EQ(names, (std::vector<std::string>{".draft.md.tmp-abc123", "sub"}));
  EXPECT_EQ(files::read_file(s.project / "sub" / ".notes.morvane-tmp-abc123"), "mine too");
  // A live writer's temporary is never taken from under it.
  const auto folder = files::UserFolder::open(s.project);
  // Its owner is this very process, still running, so the same sweep must now remove nothing.
  files::Temporary live(folder, "live.html", files::Temporary::Kind::file);
  EXPECT_EQ(files::remove_abandoned_temporaries(), 0u);
  EXPECT_TRUE(files::entry_exists(live.path()));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
