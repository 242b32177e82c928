// The project commands given input that points a folder at itself, a path written relative to
// the program's own folder, or a name deeper than any real folder: through the dispatcher, each
// case reads back the files, the record and the history the user is left with.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "command_app.hpp"
#include "core/text.hpp"
#include "support/git_host.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct App : test::CommandApp {
  App() : CommandApp("bad-input-commands-") {}
  // A new project of the kind; its folder.
  std::pair<std::string, fs::path> create(const std::string& name, const std::string& kind) {
    Json p = call("create_project", {{"name", name}, {"kind", kind}});
    return {p["id"].get<std::string>(), fs::path(p["path"].get<std::string>())};
  }
};

using test::git;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  files::write_file_atomic(file, text);
}

// Every entry below `root`, relative to it.
std::set<std::string> entries_below(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

struct Case {
  const char* name;
  std::function<void(App&)> run;
};

const Case kCases[] = {
    {"set_voice on a voice project with its own id keeps every file of its voice",
     [](App& a) {
       auto [id, folder] = a.create("Warm", "voice");
       write(folder / "voice" / "voice.yaml", "name: Warm\n");
       write(folder / "voice" / "VOICE.md", "# Warm voice\nNot committed yet.\n");
       EXPECT_EQ(a.call("set_voice", {{"id", id}, {"voiceId", id}}), Json());
       EXPECT_EQ(files::read_file(folder / "voice" / "voice.yaml"), "name: Warm\n");
       EXPECT_EQ(files::read_file(folder / "voice" / "VOICE.md"), "# Warm voice\nNot committed yet.\n");
       EXPECT_EQ(a.state.projects->find_project(id)->voice, std::optional<std::string>(id));
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Use voice Warm");
       EXPECT_EQ(git(folder, {"show", "HEAD:voice/VOICE.md"}), "# Warm voice\nNot committed yet.");
     }},
    {"set_design_system with its own id copies nothing into itself",
     [](App& a) {
       auto [id, folder] = a.create("Ledger", "system");
       write(folder / "DESIGN.md", "# Ledger\n");
       write(folder / "tokens.css", ":root{}\n");
       write(folder / "components" / "button.css", ".b{}\n");
       EXPECT_EQ(a.call("set_design_system", {{"id", id}, {"systemId", id}}), Json());
       EXPECT_FALSE(fs::exists(folder / "design-system"));
       EXPECT_EQ(files::read_file(folder / "DESIGN.md"), "# Ledger\n");
       EXPECT_EQ(files::read_file(folder / "components" / "button.css"), ".b{}\n");
       EXPECT_EQ(a.state.projects->find_project(id)->design_system, std::optional<std::string>(id));
     }},
    {"set_design_system from a system whose folder holds the project copies it once",
     [](App& a) {
       auto [sys_id, sys] = a.create("Ledger", "system");
       write(sys / "DESIGN.md", "# Ledger\n");
       fs::create_directories(sys / "inner");
       Json inner = a.call("open_folder", {{"path", (sys / "inner").string()}});
       EXPECT_EQ(a.call("set_design_system", {{"id", inner["id"]}, {"systemId", sys_id}}), Json());
       EXPECT_EQ(files::read_file(sys / "inner" / "design-system" / "DESIGN.md"), "# Ledger\n");
       EXPECT_FALSE(fs::exists(sys / "inner" / "design-system" / "inner" / "design-system"));
     }},
    {"attach_folder of a folder that holds the project leaves the project out",
     [](App& a) {
       auto [id, folder] = a.create("Site", "design");
       const fs::path around = folder.parent_path();
       write(around / "brand" / "logo.svg", "<svg/>");
       write(folder / "index.html", "<p>site</p>");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", around.string()}}), "uploads/Morvane/");
       EXPECT_EQ(files::read_file(folder / "uploads" / "Morvane" / "brand" / "logo.svg"), "<svg/>");
       EXPECT_FALSE(fs::exists(folder / "uploads" / "Morvane" / "site"));
       EXPECT_EQ(entries_below(folder / "uploads"),
                 (std::set<std::string>{"Morvane", "Morvane/brand", "Morvane/brand/logo.svg"}));
     }},
    {"attach_folder of the project's own folder leaves its copy out",
     [](App& a) {
       auto [id, folder] = a.create("Site", "design");
       write(folder / "index.html", "<p>site</p>");
       write(folder / "uploads" / "photo.png", "png");
       EXPECT_EQ(a.call("attach_folder", {{"id", id}, {"path", folder.string()}}), "uploads/site/");
       EXPECT_EQ(files::read_file(folder / "uploads" / "site" / "index.html"), "<p>site</p>");
       EXPECT_EQ(files::read_file(folder / "uploads" / "site" / "uploads" / "photo.png"), "png");
       EXPECT_FALSE(fs::exists(folder / "uploads" / "site" / "uploads" / "site"));
     }},
    {"open_folder stores \".\" and \"../\" as the absolute, normal path",
     [](App& a) {
       const fs::path deep = a.dir.path() / "work" / "brand";
       fs::create_directories(deep);
       const fs::path before = fs::current_path();
       fs::current_path(deep);
       Json here = a.call("open_folder", {{"path", "."}});
       Json up = a.call("open_folder", {{"path", "../"}});
       Json again = a.call("open_folder", {{"path", "./../brand/"}});
       fs::current_path(before);
       EXPECT_EQ(here["path"], deep.string());
       EXPECT_EQ(here["name"], "brand");
       EXPECT_EQ(up["path"], (a.dir.path() / "work").string());
       EXPECT_EQ(up["name"], "work");
       EXPECT_EQ(again["id"], here["id"]);
       EXPECT_EQ(a.state.projects->find_project(here["id"])->path, deep);
     }},
    {"restore_version answers the restore commit's full id",
     [](App& a) {
       auto [id, folder] = a.create("Site", "design");
       const std::string first = git(folder, {"rev-parse", "HEAD"});
       write(folder / "index.html", "<p>draft</p>");
       Json restored = a.call("restore_version", {{"id", id}, {"hash", first}, {"subject", "Create project"}});
       ASSERT_TRUE(restored.is_string());
       EXPECT_EQ(restored.get<std::string>(), git(folder, {"rev-parse", "HEAD"}));
       EXPECT_EQ(restored.get<std::string>().size(), 40u);
       EXPECT_FALSE(fs::exists(folder / "index.html"));
     }},
    {"an upload named 100 levels deep is refused and later commits and git_info stay true",
     [](App& a) {
       auto [id, folder] = a.create("Site", "design");
       std::string name;
       for (int i = 0; i < 100; ++i) name += "level-" + std::to_string(i) + "/";
       name += "photo.png";
       const std::string data = text::base64_encode("png");
       EXPECT_EQ(a.fails("attach_upload", {{"id", id}, {"name", name}, {"data", data}}),
                 "too many folders in the upload's name (100; at most 32)");
       EXPECT_FALSE(fs::exists(folder / "uploads" / "level-0"));
       // A name within the limit still lands, and the commits after it work.
       EXPECT_EQ(a.call("attach_upload", {{"id", id}, {"name", "a/b/photo.png"}, {"data", data}}),
                 "uploads/a/b/photo.png");
       write(folder / "index.html", "<h1>Two</h1>");
       a.call("save_edits", {{"id", id}, {"page", "index.html"},
                             {"edits", Json::array({{{"selector", "h1"}, {"text", {{"from", "Two"}, {"to", "Three"}}}}})}});
       EXPECT_EQ(git(folder, {"log", "-1", "--format=%s"}), "Edit index.html");
       EXPECT_EQ(git(folder, {"status", "--porcelain"}), "");
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 0);
       write(folder / "about.html", "<p>new</p>");
       EXPECT_EQ(a.call("git_info", {{"id", id}})["changed"], 1);
     }},
};

TEST(ProjectCommandsBadInput, NothingIsLostCopiedIntoItselfOrMisnamed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    App a;
    // A case that throws is reported as its own failure; the other cases still run.
    try {
      c.run(a);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw: " << error_text(e);
    }
  }
}

}  // namespace
