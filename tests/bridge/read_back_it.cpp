// What the user typed or the program found reads back as it was, through the real program's web
// bridge with request bodies written by hand (as a page or a script may send them): a key named
// twice in a stored file or a request, a folder named through a link and "..", a path with a NUL,
// a page named by an empty text, and the commit of a folder chosen as a design system.
#include <gtest/gtest.h>

#include <functional>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/git_host.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

const std::string kReadBackToken = "read-back-token-0123456789";

struct ReadBackAnswer {
  int status = 0;
  std::string body;
  Json json() const { return json::parse(body).value_or(Json("<not json>")); }
};

class ReadBack : public ::testing::Test {
 public:
  test::ProgramRun run;

  void SetUp() override { start(); }
  void start() { run.start({"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kReadBackToken}, true); }

  // The command with the request body exactly as given.
  ReadBackAnswer send(const std::string& cmd, const std::string& body) {
    test::HttpAnswer a = run.call(cmd, body, {"x-morvane-token: " + kReadBackToken, "Content-Type: application/json"},
                                  std::chrono::seconds(120));
    return {a.status, a.body};
  }
  Json ok(const std::string& cmd, const Json& args) {
    ReadBackAnswer a = send(cmd, json::compact(args));
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return a.json();
  }
};

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

struct Case {
  const char* name;
  std::function<void(ReadBack&)> run;
};

const Case kCases[] = {
    {"a comment sent with its id twice is stored with one id and can be deleted",
     [](ReadBack& t) {
       Json p = t.ok("create_project", {{"name", "Site"}});
       const std::string id = p["id"];
       ReadBackAnswer added = t.send("add_comment", R"({"id":")" + id +
                                                R"(","comment":{"id":7,"page":"index.html","text":"Bigger","id":"x"}})");
       ASSERT_EQ(added.status, 200) << added.body;
       EXPECT_EQ(count_of(added.body, "\"id\""), 1u) << added.body;
       Json comment = added.json();
       Json list = t.ok("list_comments", {{"id", id}});
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(count_of(json::compact(list), "\"id\""), 1u) << list.dump();
       EXPECT_EQ(t.ok("delete_comment", {{"id", id}, {"commentId", comment["id"]}}), Json());
       EXPECT_EQ(t.ok("list_comments", {{"id", id}}), Json::array());
     }},
    {"open_folder of a link and \"..\" registers the folder the check found",
     [](ReadBack& t) {
       const fs::path home = t.run.home.path();
       fs::create_directories(home / "real" / "brand");
       fs::create_directories(home / "links");
       fs::create_directory_symlink(home / "real" / "brand", home / "links" / "brand");
       Json up = t.ok("open_folder", {{"path", (home / "links" / "brand" / "..").string()}});
       EXPECT_EQ(up["path"], (home / "real").string());
       EXPECT_EQ(up["name"], "real");
       Json linked = t.ok("open_folder", {{"path", (home / "links" / "brand").string()}});
       EXPECT_EQ(linked["path"], (home / "real" / "brand").string());
       EXPECT_EQ(linked["name"], "brand");
       // The same folder under its own name is the same project.
       EXPECT_EQ(t.ok("open_folder", {{"path", (home / "real" / "brand").string()}})["id"], linked["id"]);
     }},
    {"open_folder of a path with a NUL is refused and nothing is registered",
     [](ReadBack& t) {
       const std::string folder = t.run.home.path().string();
       const std::size_t before = t.ok("list_projects", Json::object()).size();
       ReadBackAnswer a = t.send("open_folder", R"({"path":")" + folder + R"(\u0000/elsewhere"})");
       EXPECT_NE(a.status, 200);
       EXPECT_EQ(a.body, "missing or invalid argument `path`: a path can't hold a NUL character");
       EXPECT_EQ(t.ok("list_projects", Json::object()).size(), before);
     }},
    {"a folder chosen as a design system commits with its project's name",
     [](ReadBack& t) {
       Json p = t.ok("create_project", {{"name", "Site"}});
       const fs::path folder = t.run.home.path() / "Brand kit";
       fs::create_directories(folder);
       files::write_file_atomic(folder / "DESIGN.md", "# Brand\n");
       Json system = t.ok("open_folder", {{"path", folder.string()}});
       EXPECT_EQ(t.ok("set_design_system", {{"id", p["id"]}, {"systemId", system["id"]}}), Json());
       EXPECT_EQ(test::git(p["path"].get<std::string>(), {"log", "-1", "--format=%s"}), "Use design system Brand kit");
     }},
    {"export_now of an empty page name names the page that is missing",
     [](ReadBack& t) {
       Json p = t.ok("create_project", {{"name", "Empty"}});
       ReadBackAnswer a = t.send("export_now", json::compact(Json{{"id", p["id"]}, {"format", "png"}, {"page", ""}}));
       EXPECT_NE(a.status, 200);
       EXPECT_EQ(a.body, "index.html doesn't exist in the project");
     }},
};

// The settings file as found at start, naming a key twice: the later value is the one in force,
// and a change of it is stored once.
class ReadBackSettings : public ReadBack {
 public:
  void SetUp() override {}
};

TEST_F(ReadBackSettings, AKeyNamedTwiceTakesTheNewValueOnce) {
  const fs::path file = run.data_dir() / "settings.json";
  fs::create_directories(file.parent_path());
  files::write_file_atomic(file, R"({"builtinSystems":"4","theme":"dark","zoom":1,"theme":"light"})");
  start();
  EXPECT_EQ(ok("settings", Json::object())["theme"], "light");
  ReadBackAnswer after = send("set_setting", R"({"key":"theme","value":"dark"})");
  EXPECT_EQ(count_of(after.body, "\"theme\""), 1u) << after.body;
  EXPECT_EQ(after.json()["theme"], "dark");
  const std::string stored = files::read_whole_file(file);
  EXPECT_EQ(count_of(stored, "\"theme\""), 1u) << stored;
  EXPECT_EQ(json::parse(stored).value_or(Json())["theme"], "dark");
}

TEST_F(ReadBack, KeysFoldersAndNamesReadBackAsWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
  }
}

}  // namespace
