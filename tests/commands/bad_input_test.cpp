// The project commands given input that points a folder at itself, a path written relative to
// the program's own folder, a name deeper than any real folder, or folders and files that a
// user, a teammate or the agent placed in a project (FIFOs, a nested repository, a commit git
// refuses, leftovers of a crashed write, links or huge files where a teammate's comments, tweaks,
// voice files or package.json are read, a folder to attach nested deeper than a project keeps):
// through the dispatcher, each case reads back the files, the answer, the record and the history
// the user is left with.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "command_app.hpp"
#include "context/git.hpp"
#include "core/text.hpp"
#include "projects/chat_log.hpp"
#include "servers/dev_server.hpp"
#include "support/git_host.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// The base class points HOME and XDG_CONFIG_HOME at its own temporary folder for the whole
// process, so the apps must live one after another: a second one alive at the same time would
// redirect the git calls of the first.
struct BadInputApp : test::CommandApp {
  BadInputApp() : CommandApp("bad-input-commands-") {}
  // A new project of the kind; its folder.
  std::pair<std::string, fs::path> create(const std::string& name, const std::string& kind) {
    // A new project's folder is already a git repository with a "Create project" commit in it, so
    // a case can ask for HEAD straight away. The id and the path are copied out, so they outlive
    // the answer they came from.
    Json p = call("create_project", {{"name", name}, {"kind", kind}});
    return {p["id"].get<std::string>(), fs::path(p["path"].get<std::string>())};
  }
  // A design project that is shared with a teammate (its comments live in the project).
  std::pair<std::string, fs::path> shared(const std::string& name) {
    auto made = create(name, "design");
    // Sharing is set in the registry itself, not through a command, so a case starts from a shared
    // record: `shared("team")` is recorded as "someone/morvane-team". The caller must use the
    // returned id, as `name` is just the display name.
    projects::set_project_shared(*state.projects, made.first, "someone/morvane-" + name);
    return made;
  }
};

using test::git;

void write(const fs::path& file, const std::string& text) {
  // The parent folders come first, so a case can name a file several folders down in a project
  // that has none of them yet. Nothing is committed here: what a case writes stays an uncommitted
  // change until some command commits.
  fs::create_directories(file.parent_path());
  files::write_file_atomic(file, text);
}

// Every entry below `root`, relative to it.
std::set<std::string> entries_below(const fs::path& root) {
  // Folders count as entries too, so an empty folder left behind by a copy shows up in the set.
  // The walk doesn't enter linked folders, and `fs::relative` resolves links, so a link would be
  // listed under its target's path. A missing `root` throws, which the test loop reports as that
  // case's failure.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// One edit that replaces the text of the h1. `from` has to be the text the page holds at that
// moment, so calls in a row chain: One to Two, then Two to Three.
Json heading_edit(const std::string& from, const std::string& to) {
  return Json::array({{{"selector", "h1"}, {"text", {{"from", from}, {"to", to}}}}});
}

// A listening Unix socket at `path` (closed again; the entry stays).
void place_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `sun_path` is a short fixed array, so the path must fit into it. `snprintf` keeps the write
  // inside the array and ends it with a NUL.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // `bind` is what creates the entry in the folder, and closing the descriptor doesn't remove it.
  // A failed ASSERT leaves this helper alone, not the case that called it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// `name` says what must hold and labels each failure of the case; `run` gets an app that no other
// case has touched.
struct Case {
  const char* name;
  std::function<void(BadInputApp&)> run;
};

// A new case is one more row here. The rows share no project or folder, so their order doesn't
// matter, but a row that changes something process-wide, such as the working directory, has to put
// it back.
const Case kCases[] = {
    {"set_voice on a voice project with its own id keeps every file of its voice",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Warm", "voice");
       // Both files exist on disk and in no commit. Source and target of the coming copy are the
       // same `voice` folder, so clearing the target before copying would lose them for good.
       write(folder / "voice" / "voice.yaml", "name: Warm\n");
       write(folder / "voice" / "VOICE.md", "# Warm voice\nNot committed yet.\n");
       EXPECT_EQ(a.call("set_voice", {{"id", id}, {"voiceId", id}}), Json());
       EXPECT_EQ(files::read_file(folder / "voice" / "voice.yaml"), "name: Warm\n");
       EXPECT_EQ(files::read_file(folder / "voice" / "VOICE.md"), "# Warm voice\nNot committed yet.\n");
       // The choice is still recorded and committed although there was nothing to copy: the
       // project names itself as its voice, and the commit holds the text that was uncommitted
       // before.
       EXPECT_EQ(a.state.projects->find_project(id)->voice, std::optional<std::string>(id));
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Use voice Warm");
       EXPECT_EQ(git(folder, {"show", "HEAD:voice/VOICE.md"}), "# Warm voice\nNot committed yet.");
     }},
    {"set_design_system with its own id copies nothing into itself",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Ledger", "system");
       write(folder / "DESIGN.md", "# Ledger\n");
       write(folder / "tokens.css", ":root{}\n");
       write(folder / "components" / "button.css", ".b{}\n");
       EXPECT_EQ(a.call("set_design_system", {{"id", id}, {"systemId", id}}), Json());
       // A design system's files lie at the top of its folder, while a project keeps its copy in
       // `design-system/`. Copying here would put the system inside itself, so no such folder may
       // appear, yet the record must still hold the id.
       EXPECT_FALSE(fs::exists(folder / "design-system"));
       EXPECT_EQ(files::read_file(folder / "DESIGN.md"), "# Ledger\n");
       EXPECT_EQ(files::read_file(folder / "components" / "button.css"), ".b{}\n");
       EXPECT_EQ(a.state.projects->find_project(id)->design_system, std::optional<std::string>(id));
     }},
    {"set_design_system from a system whose folder holds the project copies it once",
     [](BadInputApp& a) {
       auto [sys_id, sys] = a.create("Ledger", "system");
       write(sys / "DESIGN.md", "# Ledger\n");
       // The project lies inside the system, so the target `inner/design-system` is below the
       // folder being copied. A copy that walked into its own output would find
       // `inner/design-system/inner/design-system` and go on from there.
       fs::create_directories(sys / "inner");
       Json inner = a.call("open_folder", {{"path", (sys / "inner").string()}});
       EXPECT_EQ(a.call("set_design_system", {{"id", inner["id"]}, {"systemId", sys_id}}), Json());
       EXPECT_EQ(files::read_file(sys / "inner" / "design-system" / "DESIGN.md"), "# Ledger\n");
       EXPECT_FALSE(fs::exists(sys / "inner" / "design-system" / "inner" / "design-system"));
     }},
    {"attach_folder of a folder that holds the project leaves the project out",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       // The parent is the projects folder "Morvane", with the project in its `site` subfolder.
       // The target `site/uploads/Morvane` therefore lies inside the source, and the whole `site`
       // branch has to be skipped, not just the target.
       const fs::path around = folder.parent_path();
       write(around / "brand" / "logo.svg", "<svg/>");
       write(folder / "index.html", "<p>site</p>");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", around.string()}})["path"], "uploads/Morvane/");
       EXPECT_EQ(files::read_file(folder / "uploads" / "Morvane" / "brand" / "logo.svg"), "<svg/>");
       EXPECT_FALSE(fs::exists(folder / "uploads" / "Morvane" / "site"));
       // The exact set also rules out an empty `site` folder or a stray file that the checks above
       // don't ask about.
       EXPECT_EQ(entries_below(folder / "uploads"),
                 (std::set<std::string>{"Morvane", "Morvane/brand", "Morvane/brand/logo.svg"}));
     }},
    {"attach_folder of the project's own folder leaves its copy out",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "index.html", "<p>site</p>");
       // An earlier upload is ordinary content and must be copied. What has to stay out is the new
       // `uploads/site` itself, although it lies in the same `uploads` folder that is being
       // walked.
       write(folder / "uploads" / "photo.png", "png");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", folder.string()}})["path"], "uploads/site/");
       EXPECT_EQ(files::read_file(folder / "uploads" / "site" / "index.html"), "<p>site</p>");
       EXPECT_EQ(files::read_file(folder / "uploads" / "site" / "uploads" / "photo.png"), "png");
       EXPECT_FALSE(fs::exists(folder / "uploads" / "site" / "uploads" / "site"));
     }},
    {"open_folder stores \".\" and \"../\" as the absolute, normal path",
     [](BadInputApp& a) {
       const fs::path deep = a.dir.path() / "work" / "brand";
       fs::create_directories(deep);
       const fs::path before = fs::current_path();
       // Relative paths resolve against the working directory, which belongs to the whole process.
       // It is put back right after the three calls, before the checks.
       fs::current_path(deep);
       Json here = a.call("open_folder", {{"path", "."}});
       Json up = a.call("open_folder", {{"path", "../"}});
       // From `work/brand` this goes up to `work` and down again, so it must find the project that
       // "." already opened and not add a second one.
       Json again = a.call("open_folder", {{"path", "./../brand/"}});
       fs::current_path(before);
       EXPECT_EQ(here["path"], deep.string());
       EXPECT_EQ(here["name"], "brand");
       // The stored path has no trailing slash. With one, the last path component would be empty,
       // and the name "work" couldn't be taken from it.
       EXPECT_EQ(up["path"], (a.dir.path() / "work").string());
       EXPECT_EQ(up["name"], "work");
       EXPECT_EQ(again["id"], here["id"]);
       EXPECT_EQ(a.state.projects->find_project(here["id"])->path, deep);
     }},
    {"restore_version answers the restore commit's full id",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       // This is the "Create project" commit, which has no index.html. Going back to it therefore
       // has to remove the uncommitted draft written next.
       const std::string first = git(folder, {"rev-parse", "HEAD"});
       write(folder / "index.html", "<p>draft</p>");
       Json restored = a.call("restore_version", {{"id", id}, {"hash", first}, {"subject", "Create project"}});
       ASSERT_TRUE(restored.is_string());
       // The answer is compared with HEAD as it is after the call, so it has to be the commit the
       // restore made. Forty characters is a full SHA-1 id in hexadecimal; a shortened one would
       // fail the size check.
       EXPECT_EQ(restored.get<std::string>(), git(folder, {"rev-parse", "HEAD"}));
       EXPECT_EQ(restored.get<std::string>().size(), 40u);
       EXPECT_FALSE(fs::exists(folder / "index.html"));
     }},
    {"an upload named 100 levels deep is refused and later commits and git_info stay true",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       std::string name;
       // Builds level-0/ to level-99/ and then photo.png. The error counts the 100 folders and not
       // the file name, so a name with 32 folders is the deepest that its text allows.
       for (int i = 0; i < 100; ++i) name += "level-" + std::to_string(i) + "/";
       name += "photo.png";
       const std::string data = text::base64_encode("png");
       EXPECT_EQ(a.fails("attach_upload", {{"id", id}, {"name", name}, {"data", data}}),
                 "too many folders in the upload's name (100; at most 32)");
       // Looking for the first folder of the name shows that the refusal comes before anything is
       // made, so no partial tree is left.
       EXPECT_FALSE(fs::exists(folder / "uploads" / "level-0"));
       // A name within the limit still lands, and the commits after it work.
       EXPECT_EQ(a.call("attach_upload", {{"id", id}, {"name", "a/b/photo.png"}, {"data", data}}),
                 "uploads/a/b/photo.png");
       write(folder / "index.html", "<h1>Two</h1>");
       // index.html was never committed, and neither was the upload. The edit's commit takes both
       // along, which is why the status is empty afterwards and the count of changed files is 0,
       // until about.html makes it 1.
       a.call("save_edits", {{"id", id}, {"page", "index.html"},
                             {"edits", Json::array({{{"selector", "h1"}, {"text", {{"from", "Two"}, {"to", "Three"}}}}})}});
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Edit index.html");
       EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 0);
       write(folder / "about.html", "<p>new</p>");
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 1);
     }},
    {"set_design_system with the project's own design-system folder keeps every file",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "design-system" / "DESIGN.md", "# Mine\n");
       write(folder / "design-system" / "my-tweaks.css", ".mine{}\n");
       // Opened as a project of its own, this folder is source and target at once, as it is also
       // where the project keeps its design system. my-tweaks.css would be lost if the target were
       // emptied first.
       Json system = a.call("open_folder", {{"path", (folder / "design-system").string()}});
       EXPECT_EQ(a.call("set_design_system", {{"id", id}, {"systemId", system["id"]}}), Json());
       EXPECT_EQ(files::read_file(folder / "design-system" / "my-tweaks.css"), ".mine{}\n");
       EXPECT_EQ(files::read_file(folder / "design-system" / "DESIGN.md"), "# Mine\n");
       EXPECT_EQ(git(folder, {"show", "HEAD:design-system/my-tweaks.css"}), ".mine{}");
     }},
    {"set_voice with a voice inside the project's own voice folder is refused and keeps it",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "voice" / "voice.yaml", "name: Mine\n");
       write(folder / "voice" / "voice" / "voice.yaml", "name: Inner\n");
       // A voice project keeps its files in its own `voice` subfolder. Opened at `voice`, the
       // source becomes `voice/voice`, which lies inside the target `voice`: replacing the target
       // would delete the source. Here the folders differ, so the command refuses and doesn't
       // treat it as a copy onto itself.
       Json voice = a.call("open_folder", {{"path", (folder / "voice").string()}});
       EXPECT_EQ(a.fails("set_voice", {{"id", id}, {"voiceId", voice["id"]}}),
                 (folder / "voice" / "voice").string() + " lies inside " + (folder / "voice").string() +
                     ", the folder it would replace");
       EXPECT_EQ(files::read_file(folder / "voice" / "voice.yaml"), "name: Mine\n");
       EXPECT_EQ(files::read_file(folder / "voice" / "voice" / "voice.yaml"), "name: Inner\n");
     }},
    {"set_design_system from a folder with a FIFO and a socket copies the rest and replaces the old copy",
     [](BadInputApp& a) {
       auto [sys_id, sys] = a.create("Ledger", "system");
       write(sys / "DESIGN.md", "# Ledger\n");
       write(sys / "tokens" / "colour.css", ":root{}\n");
       // Opening a FIFO for reading blocks until a writer comes, so a copy that opened it would
       // hang the command. A socket can't be opened as a file at all.
       ASSERT_EQ(::mkfifo((sys / "pipe").c_str(), 0644), 0);
       // This one has a stylesheet's name, so a choice by extension would take it. The kind of
       // entry has to decide, in subfolders as well as at the top.
       ASSERT_EQ(::mkfifo((sys / "tokens" / "pipe.css").c_str(), 0644), 0);
       place_socket(sys / "sock");
       auto [id, folder] = a.create("Site", "design");
       // A file of the previous copy that the new system doesn't have. It must be gone afterwards:
       // the folder is replaced, not merged.
       write(folder / "design-system" / "old.css", ".old{}\n");
       EXPECT_EQ(a.call("set_design_system", {{"id", id}, {"systemId", sys_id}}), Json());
       EXPECT_EQ(files::read_file(folder / "design-system" / "DESIGN.md"), "# Ledger\n");
       EXPECT_EQ(files::read_file(folder / "design-system" / "tokens" / "colour.css"), ":root{}\n");
       EXPECT_FALSE(files::entry_exists(folder / "design-system" / "pipe"));
       EXPECT_FALSE(files::entry_exists(folder / "design-system" / "tokens" / "pipe.css"));
       EXPECT_FALSE(files::entry_exists(folder / "design-system" / "sock"));
       EXPECT_FALSE(files::entry_exists(folder / "design-system" / "old.css"));
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Use design system Ledger");
       EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
     }},
    {"a chat record after a line a crash cut off starts a line of its own",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       fs::create_directories(a.state.projects->chats_folder);
       // The second record ends in the middle of its JSON and without a newline. If the next
       // record were appended directly, it would join that broken line and be unreadable too.
       write(a.state.projects->chats_folder / (id + ".jsonl"),
             "{\"type\":\"morvane_user\",\"text\":\"first\"}\n{\"type\":\"assistant\",\"message\":{\"cont");
       projects::append_chat_log(*a.state.projects, id, Json{{"type", "morvane_user"}, {"text", "after"}});
       Json chat = a.call("get_chat", {{"id", id}});
       // There are three lines on disk but two answers: the cut-off line is dropped when the chat
       // is read. The case stops here on another count, because the next checks index both
       // entries.
       ASSERT_EQ(chat.size(), 2u) << chat.dump();
       EXPECT_EQ(chat[0]["text"], "first");
       EXPECT_EQ(chat[1]["text"], "after");
     }},
    {"a nested repository is left out of the commits, which go on",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "index.html", "<h1>One</h1>");
       write(folder / "vendor" / "lib" / "lib.js", "export {}\n");
       // A repository with a commit of its own. A plain `git add` of the outer project would
       // record it as a link to that commit, listed as vendor/lib, and not as files.
       git(folder / "vendor" / "lib", {"init", "-q"});
       git(folder / "vendor" / "lib", {"-c", "user.name=A", "-c", "user.email=a@b", "add", "-A"});
       // The temporary home holds no git identity, so the commit has to bring its own.
       git(folder / "vendor" / "lib", {"-c", "user.name=A", "-c", "user.email=a@b", "commit", "-qm", "lib"});
       write(folder / "vendor" / "empty" / "notes.txt", "no commit yet\n");
       // A repository without a commit is the harder case: git refuses to add it, and that error
       // would stop the whole commit of the outer project.
       git(folder / "vendor" / "empty", {"init", "-q"});
       EXPECT_EQ(a.call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", heading_edit("One", "Two")}}),
                 Json::array());
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Edit index.html");
       // The exact list shows that neither the files nor a link entry for either repository got
       // in. The second edit below shows that the skipping holds for later commits too.
       EXPECT_EQ(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nindex.html");
       EXPECT_EQ(a.call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", heading_edit("Two", "Three")}}),
                 Json::array());
       EXPECT_EQ(git(folder, {"show", "HEAD:index.html"}), "<h1>Three</h1>");
       EXPECT_EQ(files::read_file(folder / "vendor" / "lib" / "lib.js"), "export {}\n");
       // Nothing is shown as waiting for a commit that no commit would ever take.
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 0);
     }},
    {"a commit git refuses never fails the command that made the change, and the next commit records it",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "index.html", "<h1>One</h1>");
       const std::string head = git(folder, {"rev-parse", "HEAD"});
       // Another git holds the index: the commit can't be made, the change is.
       const fs::path lock = folder / ".git" / "index.lock";
       // git creates index.lock to claim the index and gives up if the file is already there, so
       // an empty file is enough to make each commit fail.
       write(lock, "");
       EXPECT_EQ(a.call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", heading_edit("One", "Two")}}),
                 Json::array());
       EXPECT_EQ(files::read_file(folder / "index.html"), "<h1>Two</h1>");
       EXPECT_EQ(a.call("new_page", {{"id", id}, {"name", "About"}}), "about.html");
       write(folder / "voice" / "voice.yaml", "name: Mine\n");
       EXPECT_EQ(a.call("set_voice", {{"id", id}, {"voiceId", "none"}}), Json());
       // Three commands have changed files by now (an edit, a new page, a voice choice) and each
       // has answered as usual, while HEAD hasn't moved.
       EXPECT_EQ(git(folder, {"rev-parse", "HEAD"}), head);
       // A lock some process holds open is never taken away; one nobody holds goes.
       // A pull killed as it moved the branch leaves the branch's ref lock, which stops every
       // later sync; one made after the start may be a running step's and stays.
       const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
       const fs::path ref_lock = folder / ".git" / "refs" / "heads" / "main.lock";
       write(ref_lock, "");
       // The test's own open descriptor makes index.lock count as held. Being open is enough; no
       // advisory lock is taken.
       int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
       ASSERT_GE(held, 0);
       // The time is a cutoff: locks made after it stay. Both were made just now, so a cutoff an
       // hour ago removes none, and one an hour ahead makes both old enough.
       EXPECT_EQ(context::remove_stale_git_locks(folder, std::chrono::system_clock::now() - std::chrono::hours(1)), 0);
       // One of the two goes: the ref lock, which nobody has open. index.lock is as old but still
       // held, and goes in the next call, after the close.
       EXPECT_EQ(context::remove_stale_git_locks(folder, later), 1);
       EXPECT_TRUE(fs::exists(lock));
       EXPECT_FALSE(fs::exists(ref_lock));
       ::close(held);
       EXPECT_EQ(context::remove_stale_git_locks(folder, later), 1);
       EXPECT_FALSE(fs::exists(lock));
       EXPECT_EQ(a.call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", heading_edit("Two", "Three")}}),
                 Json::array());
       // The commit of this edit also takes up what the failed ones left, so the tree is clean and
       // about.html is in HEAD.
       EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
       EXPECT_NE(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}).find("about.html"), std::string::npos);
     }},
    {"a file a crashed write left under a temporary name is never committed",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "index.html", "<h1>One</h1>");
       // Both names have the form of an unfinished write: a dot, the target's name, ".tmp-" and
       // six characters. One lies at the top and one in a subfolder, so a rule for the top folder
       // alone would miss the second.
       write(folder / ".big.html.tmp-Ab12Cd", std::string(1000, 'x'));
       write(folder / "pages" / ".about.html.tmp-x9Y8z7", "half");
       EXPECT_EQ(a.call("save_edits", {{"id", id}, {"page", "index.html"}, {"edits", heading_edit("One", "Two")}}),
                 Json::array());
       EXPECT_EQ(git(folder, {"ls-tree", "-r", "--name-only", "HEAD"}), ".gitignore\nindex.html");
       // The leftovers aren't counted as changes either; otherwise the project would show two
       // files waiting that no commit takes.
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 0);
     }},
    {"a teammate's comment file that links to /dev/zero, a FIFO or an oversized one is passed over",
     [](BadInputApp& a) {
       auto [id, folder] = a.shared("team");
       const fs::path comments = folder / ".morvane" / "comments";
       fs::create_directories(comments);
       // Reading /dev/zero to its end never finishes, so the link must be recognised before its
       // content is read.
       fs::create_symlink("/dev/zero", comments / "x.json");
       ASSERT_EQ(::mkfifo((comments / "fifo.json").c_str(), 0644), 0);
       write(comments / "huge.json", "");
       // 9 << 20 is 9 MiB. Resizing gives the file that length without writing its content.
       fs::resize_file(comments / "huge.json", std::uintmax_t{9} << 20);
       EXPECT_EQ(a.call("list_comments", {{"id", id}}), Json::array());
       // The files passed over use up no number: the first comment added gets id 1, and the list
       // then holds that one comment.
       EXPECT_EQ(a.call("add_comment", {{"id", id}, {"comment", {{"text", "hi"}}}})["id"], 1);
       EXPECT_EQ(a.call("list_comments", {{"id", id}}).size(), 1u);
       EXPECT_EQ(fs::file_size(comments / "huge.json"), std::uintmax_t{9} << 20);
       // Being passed over also means being left alone. `symlink_status` looks at the entry
       // itself; `status` would follow x.json to the device.
       EXPECT_TRUE(fs::is_fifo(fs::symlink_status(comments / "fifo.json")));
       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(comments / "x.json")));
     }},
    {"a comments folder that links out of the project is neither read nor written",
     [](BadInputApp& a) {
       auto [id, folder] = a.shared("team");
       const fs::path outside = a.dir.path() / "elsewhere";
       write(outside / "keep.json", "{\"mine\":true}");
       fs::create_directories(folder / ".morvane");
       fs::create_directory_symlink(outside, folder / ".morvane" / "comments");
       const std::string failed = a.fails("add_comment", {{"id", id}, {"comment", {{"text", "hi"}}}});
       // Adding a comment reads the existing ones first, so the failure is one of reading. The
       // part after the prefix isn't fixed here.
       EXPECT_TRUE(failed.starts_with("couldn't read the comments: ")) << failed;
       EXPECT_EQ(files::read_file(outside / "keep.json"), "{\"mine\":true}");
       // One entry, keep.json: no comment file was written through the link.
       EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
     }},
    {"a tweaks.json that links to /dev/zero is refused by name",
     [](BadInputApp& a) {
       auto [id, folder] = a.shared("team");
       fs::create_symlink("/dev/zero", folder / "tweaks.json");
       // Saving has to read the existing file first, and it is stopped there because the name is a
       // link, without following it to the endless device.
       const std::string failed = a.fails("save_tweaks", {{"id", id}, {"values", {{"--accent", "#f00"}}}});
       EXPECT_NE(failed.find("couldn't read tweaks.json: it is a link"),
                 std::string::npos)
           << failed;
     }},
    {"attach_folder says how many files lay deeper than a project keeps them and left them out",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       const fs::path src = a.dir.path() / "deep-kit";
       fs::path rel;
       // `rel` is d1/d2/.../d32, exactly 32 folders, so kept.txt is at the limit and still copied.
       // d33 is the first folder beyond it.
       for (int i = 1; i <= 32; ++i) rel /= "d" + std::to_string(i);
       write(src / "logo.svg", "<svg/>");
       write(src / rel / "kept.txt", "kept");
       write(src / rel / "d33" / "a.txt", "a");
       write(src / rel / "d33" / "d34" / "b.txt", "b");
       write(src / rel / "d33" / "node_modules" / "x.js", "x");  // left out by its name: not counted
       // A link isn't counted as a file left out. With a.txt and b.txt the note says 2 and not 3.
       fs::create_symlink("/etc/passwd", src / rel / "d33" / "link");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", src.string()}}),
                 (Json{{"path", "uploads/deep-kit/"},
                       {"note", "2 files in deep-kit lie more than 32 folders deep and were left out."}}));
       const fs::path copy = folder / "uploads" / "deep-kit";
       EXPECT_EQ(files::read_file(copy / "logo.svg"), "<svg/>");
       EXPECT_EQ(files::read_file(copy / rel / "kept.txt"), "kept");
       EXPECT_FALSE(fs::exists(copy / rel / "d33"));
       // b.txt goes, a.txt stays: the count falls to 1 and the sentence changes to the singular.
       // With d33 gone as well the note is null. Each attach gets a folder of its own, -2 and -3,
       // and doesn't write into the earlier copies.
       fs::remove_all(src / rel / "d33" / "d34");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", src.string()}}),
                 (Json{{"path", "uploads/deep-kit-2/"},
                       {"note", "1 file in deep-kit lies more than 32 folders deep and was left out."}}));
       fs::remove_all(src / rel / "d33");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", src.string()}}),
                 (Json{{"path", "uploads/deep-kit-3/"}, {"note", nullptr}}));
     }},
    {"duplicate_project of a voice with a file over the voice files' limit fails naming it",
     [](BadInputApp& a) {
       auto [id, vf] = a.create("Warm", "voice");
       write(vf / "voice" / "voice.yaml", "name: Warm\n");
       write(vf / "voice" / "VOICE.md", "");
       // VOICE.md is 9 MiB, one more than the limit in the message, set by length without writing
       // the content.
       fs::resize_file(vf / "voice" / "VOICE.md", std::uintmax_t{9} << 20);
       const std::size_t before = a.call("list_projects", Json::object()).size();
       const fs::path copy = a.dir.path() / "Morvane" / "Voices" / "bold";
       // The message names the file in the copy, not in the source, so the failure comes when the
       // new folder already exists. The record and that folder must then be taken back, which the
       // two checks after it show.
       EXPECT_EQ(a.fails("duplicate_project", {{"id", id}, {"name", "Bold"}}),
                 "couldn't read " + (copy / "voice" / "VOICE.md").string() + ": it is larger than 8 MiB");
       EXPECT_EQ(a.call("list_projects", Json::object()).size(), before);
       EXPECT_FALSE(fs::exists(copy));
     }},
    {"a path with a NUL in it is refused, never cut short at the NUL",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       // The string is built in pieces because a literal with a NUL would end there. It is seven
       // characters long, but a C file call would read "/usr", a real folder, and link or open
       // that.
       const std::string with_nul = std::string("/usr") + '\0' + "/x";
       EXPECT_EQ(a.fails("set_codebase", {{"id", id}, {"source", with_nul}}), "that path isn't allowed");
       EXPECT_FALSE(a.state.projects->find_project(id)->codebase.has_value());
       EXPECT_EQ(a.fails("create_project", {{"name", "Linked"}, {"codebase", with_nul}}), "that path isn't allowed");
       // A path that is a plain argument is refused as it is read, with the argument's name in the
       // text. The codebase source gets the text of a path that isn't allowed.
       EXPECT_EQ(a.fails("open_folder", {{"path", with_nul}}),
                 "missing or invalid argument `path`: a path can't hold a NUL character");
       EXPECT_EQ(a.fails("attach_folder", {{"id", id}, {"path", with_nul}}),
                 "missing or invalid argument `path`: a path can't hold a NUL character");
     }},
    {"dev_server reads package.json as a regular file within 8 MiB, through a link only inside the folder",
     [](BadInputApp& a) {
       // The base app sets up no map of dev servers, so this case has to make one before it calls
       // the dev server commands.
       a.state.dev_servers = std::make_shared<servers::DevServerMap>();
       const std::string scripts = R"({"scripts":{"dev":"vite"}})";
       const fs::path code = a.dir.path() / "app";
       write(a.dir.path() / "elsewhere" / "package.json", scripts);
       write(code / "config" / "package.json", scripts);
       const std::string id = a.call("open_folder", {{"path", code.string()}})["id"];
       // Each row places package.json in its own way. The oversized one is valid JSON followed by
       // 9 MiB of spaces, so its length alone decides. The relative link resolves from the folder
       // it lies in, so it stays inside. Rows with a usable script have no `start_error`, as
       // starting them would run npm.
       const struct {
         const char* layout;
         std::function<void(const fs::path&)> place;
         Json detected;
         const char* start_error;  // nothing: not started here
       } rows[] = {
           {"a file", [&](const fs::path& p) { write(p, scripts); }, "npm run dev", nullptr},
           {"a link to a file inside the folder", [](const fs::path& p) { fs::create_symlink("config/package.json", p); },
            "npm run dev", nullptr},
           {"a link out of the folder",
            [&](const fs::path& p) { fs::create_symlink(a.dir.path() / "elsewhere" / "package.json", p); }, nullptr,
            "couldn't read package.json: it leads out of its folder"},
           {"a file over 8 MiB", [&](const fs::path& p) { write(p, scripts + std::string(std::size_t{9} << 20, ' ')); },
            nullptr, "couldn't read package.json: it is larger than 8 MiB"},
           {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, nullptr,
            "couldn't read package.json: it isn't a regular file"},
           {"no dev script", [](const fs::path& p) { write(p, R"({"scripts":{"lint":"eslint"}})"); }, nullptr,
            "no dev script found in package.json"},
       };
       for (const auto& row : rows) {
         SCOPED_TRACE(row.layout);
         // This removes a link itself and not its target, so the shared files in `config` and
         // `elsewhere` survive for other rows. In the first round there is nothing to remove,
         // which is no error.
         fs::remove(code / "package.json");
         row.place(code / "package.json");
         // Detection answers null both for a file it may not read and for one without a dev
         // script; the start command is what gives the reason.
         EXPECT_EQ(a.call("dev_server", {{"id", id}})["detected"], row.detected);
         if (row.start_error) EXPECT_EQ(a.fails("dev_server_start", {{"id", id}}), row.start_error);
       }
     }},
    {"the linked code's map reads package.json as a regular file within 8 MiB, through a link only inside the folder",
     [](BadInputApp& a) {
       auto [id, folder] = a.create("Site", "design");
       const fs::path code = a.dir.path() / "ui";
       write(code / "src" / "main.ts", "");
       const std::string package = R"({"name":"shop","dependencies":{"react":"18"}})";
       write(code / "package.json", package);
       EXPECT_EQ(a.call("set_codebase", {{"id", id}, {"source", code.string()}}), Json());
       // main.ts is the one source file; package.json isn't counted. The first and the last line
       // of the map come from package.json, the middle one from walking the folder.
       EXPECT_EQ(a.state.projects->find_project(id)->codebase->map,
                 std::optional<std::string>("Package: shop\nSize: about 1 source files\nStack: React\n"));
       // The same valid JSON, padded with 9 MiB of spaces. The update still succeeds and the map
       // keeps its size line; the lines taken from package.json go.
       write(code / "package.json", package + std::string(std::size_t{9} << 20, ' '));
       EXPECT_EQ(a.call("update_codebase", {{"id", id}}), Json());
       EXPECT_EQ(a.state.projects->find_project(id)->codebase->map,
                 std::optional<std::string>("Size: about 1 source files\n"));
       // A link that stays in the folder is followed, also when written as an absolute path.
       write(code / "real.json", package);
       fs::remove(code / "package.json");
       fs::create_symlink(code / "real.json", code / "package.json");
       EXPECT_EQ(a.call("update_codebase", {{"id", id}}), Json());
       EXPECT_EQ(a.state.projects->find_project(id)->codebase->map,
                 std::optional<std::string>("Package: shop\nSize: about 1 source files\nStack: React\n"));
       // One that leads out of it is not.
       write(a.dir.path() / "outside.json", package);
       fs::remove(code / "package.json");
       // The target has the same content as the file that was read before, so where the link leads
       // is the one thing that can make the difference.
       fs::create_symlink(a.dir.path() / "outside.json", code / "package.json");
       EXPECT_EQ(a.call("update_codebase", {{"id", id}}), Json());
       EXPECT_EQ(a.state.projects->find_project(id)->codebase->map,
                 std::optional<std::string>("Size: about 1 source files\n"));
     }},
};

TEST(ProjectCommandsBadInput, NothingIsLostCopiedIntoItselfOrMisnamed) {
  // A new app for each case, destroyed at the end of its round, keeps files and records of one
  // case out of the next. A failed ASSERT inside a case returns from its lambda, so the loop goes
  // on after that too.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BadInputApp a;
    // A case that throws is reported as its own failure; the other cases still run.
    try {
      c.run(a);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << error_text(e);
    }
  }
}

}  // namespace
