#include <gtest/gtest.h>
#include <stdlib.h>

#include "account/stores.hpp"
#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct Env {
  files::TempDir home{"commands-home-"};
  Env() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    core::start_runtime(2);
  }
};
Env& env() {
  static Env* e = new Env();
  return *e;
}

struct App {
  files::TempDir dir{"commands-test-"};
  app::AppState state;
  App() {
    env();
    state.data_dir = dir.path() / "data";
    state.projects = projects::open_project_store(state.data_dir);
    state.projects->projects_folder = dir.path() / "Morvane";
    state.stores = account::load_account_stores(state.data_dir);
  }
  Json call(const std::string& cmd, const Json& args = Json()) {
    return core::block_on(commands::dispatch(state, cmd, args));
  }
  std::string fails(const std::string& cmd, const Json& args = Json()) {
    try {
      call(cmd, args);
    } catch (const Error& e) {
      return error_text(e);
    }
    return "succeeded";
  }
};

Json parse(const char* text) { return *json::parse(text); }

std::string git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

template <class F>
std::string reader_error(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "accepted";
}

}  // namespace

TEST(ArgumentReaders, ErrorTexts) {
  using namespace commands;
  struct Case {
    std::function<void()> read;
    std::string error;
  };
  const Json args = parse(R"({"name":5,"page":null,"starred":"true","index":-1,"f":1.5,
      "ids":["a",2],"big":18446744073709551616,"s":"a\"b","arr":[],"obj":{},"kind":"Design","t":true})");
  const Case cases[] = {
      {[&] { read_text_arg(args, "name"); },
       "missing or invalid argument `name`: invalid type: integer `5`, expected a string"},
      {[&] { read_text_arg(args, "missing"); },
       "missing or invalid argument `missing`: invalid type: null, expected a string"},
      {[&] { read_text_arg(args, "s"); }, "accepted"},
      {[&] { read_text_arg(args, "arr"); },
       "missing or invalid argument `arr`: invalid type: sequence, expected a string"},
      {[&] { read_optional_text_arg(args, "obj"); },
       "missing or invalid argument `obj`: invalid type: map, expected a string"},
      {[&] { read_flag_arg(args, "starred"); },
       "missing or invalid argument `starred`: invalid type: string \"true\", expected a boolean"},
      {[&] { read_flag_arg(args, "nope"); },
       "missing or invalid argument `nope`: invalid type: null, expected a boolean"},
      {[&] { read_optional_flag_arg(args, "s"); },
       "missing or invalid argument `s`: invalid type: string \"a\\\"b\", expected a boolean"},
      {[&] { read_index_arg(args, "index"); },
       "missing or invalid argument `index`: invalid value: integer `-1`, expected usize"},
      {[&] { read_index_arg(args, "f"); },
       "missing or invalid argument `f`: invalid type: floating point `1.5`, expected usize"},
      {[&] { read_comment_id_arg(args, "t"); },
       "missing or invalid argument `t`: invalid type: boolean `true`, expected u64"},
      {[&] { read_optional_number_arg(args, "big"); },
       "missing or invalid argument `big`: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {[&] { read_object_arg(args, "missing"); },
       "missing or invalid argument `missing`: invalid type: null, expected a map"},
      {[&] { read_text_list_arg(args, "ids"); },
       "missing or invalid argument `ids`: invalid type: integer `2`, expected a string"},
      {[&] { read_text_list_arg(args, "s"); },
       "missing or invalid argument `s`: invalid type: string \"a\\\"b\", expected a sequence"},
      {[&] { read_optional_text_list_arg(args, "obj"); },
       "missing or invalid argument `obj`: invalid type: map, expected a sequence"},
      {[&] { read_path_arg(args, "name"); },
       "missing or invalid argument `name`: invalid type: integer `5`, expected path string"},
      {[&] { read_kind_arg(args, "kind"); },
       "missing or invalid argument `kind`: unknown variant `Design`, expected one of `design`, "
       "`folder`, `system`, `voice`"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.read), c.error);

  EXPECT_FALSE(read_optional_text_arg(args, "page"));
  EXPECT_FALSE(read_optional_text_arg(parse("{}"), "page"));
  EXPECT_EQ(read_optional_text_arg(parse(R"({"page":""})"), "page"), std::optional<std::string>(""));
  EXPECT_FALSE(read_optional_flag_arg(args, "nope"));
  EXPECT_EQ(read_index_arg(parse(R"({"i":3})"), "i"), 3u);
  EXPECT_TRUE(read_text_list_arg(args, "arr").empty());
  EXPECT_TRUE(read_json_arg(args, "missing").is_null());
  EXPECT_EQ(read_object_arg(parse(R"({"o":{"b":1,"a":2}})"), "o").dump(), R"({"b":1,"a":2})");
  // An argument value that is not an object: required readers fail, optional ones are absent.
  const Json arr = parse("[1]");
  EXPECT_EQ(reader_error([&] { read_text_arg(arr, "id"); }),
            "missing or invalid argument `id`: invalid type: null, expected a string");
  EXPECT_FALSE(read_optional_text_list_arg(arr, "ids"));
}

TEST(Dispatcher, UnknownNamesAndProjects) {
  App a;
  for (std::string name : {"Usage", "usages", "usage ", "", "x", "list", "abcdefghijklmnopqrstuvw",
                           "list_projects_and_more"}) {
    EXPECT_EQ(a.fails(name), "unknown command " + name);
  }
  EXPECT_EQ(a.call("usage"), Json());
  EXPECT_EQ(a.fails("rename_project", parse(R"({"id":"nope-1","name":5})")), "unknown project nope-1");
  EXPECT_EQ(a.fails("rename_project", parse(R"({"id":7})")),
            "missing or invalid argument `id`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(a.fails("rename_project", Json("text")),
            "missing or invalid argument `id`: invalid type: null, expected a string");
  EXPECT_EQ(a.call("list_projects", Json::array()).dump(), "[]");
  EXPECT_EQ(a.call("preview_origin"), Json("http://127.0.0.1:0"));
  EXPECT_EQ(a.call("get_chat", parse(R"({"id":"../../etc/passwd"})")).dump(), "[]");
}

TEST(ProjectCommands, CreateListRenameStarRemove) {
  App a;
  a.call("set_setting", parse(R"({"key":"defaultModel","value":"opus"})"));
  auto p = a.call("create_project", parse(R"({"name":"  My Poster! ","codebase":"   "})"));
  EXPECT_EQ(p["name"], "My Poster!");
  EXPECT_EQ(p["kind"], "design");
  EXPECT_EQ(p["model"], "opus");
  EXPECT_TRUE(p["effort"].is_null());
  EXPECT_TRUE(p["codebase"].is_null());
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  EXPECT_EQ(folder, a.dir.path() / "Morvane" / "my-poster");
  EXPECT_EQ(git(folder, {"log", "--format=%s"}), "Create project");

  auto sys = a.call("create_project", parse(R"({"name":"Ledger","kind":{"system":null},"model":"haiku"})"));
  EXPECT_EQ(fs::path(sys["path"].get<std::string>()), a.dir.path() / "Morvane" / "Design Systems" / "ledger");
  EXPECT_EQ(sys["model"], "haiku");
  EXPECT_EQ(a.fails("create_project", parse(R"({"name":"x","kind":"Design"})")),
            "missing or invalid argument `kind`: unknown variant `Design`, expected one of "
            "`design`, `folder`, `system`, `voice`");

  EXPECT_EQ(a.fails("rename_project", Json{{"id", id}, {"name", " \t "}}), "the name can't be empty");
  EXPECT_EQ(a.call("rename_project", Json{{"id", id}, {"name", " Renamed "}}), Json());
  EXPECT_EQ(a.call("set_starred", Json{{"id", id}, {"starred", true}}), Json());
  EXPECT_EQ(a.fails("set_starred", Json{{"id", id}}),
            "missing or invalid argument `starred`: invalid type: null, expected a boolean");
  auto list = a.call("list_projects");
  ASSERT_EQ(list.size(), 2u);
  Json mine;
  for (const auto& e : list) {
    if (e["id"] == id) mine = e;
  }
  EXPECT_EQ(mine["name"], "Renamed");
  EXPECT_EQ(mine["starred"], true);

  EXPECT_EQ(a.fails("set_allowed_tools", Json{{"id", id}, {"tools", {"Bash(npm:*)", "Edit", "mcp__x"}}}),
            "Not an allowed tool rule: Edit");
  a.call("set_allowed_tools", Json{{"id", id}, {"tools", {"Bash(npm:*)", "mcp__x"}}});
  a.call("set_references", Json{{"id", id}, {"ids", {id, "zz", sys["id"], sys["id"]}}});
  a.call("set_model", Json{{"id", id}});
  auto stored = *a.state.projects->find_project(id);
  EXPECT_EQ(stored.allowed_tools, (std::vector<std::string>{"Bash(npm:*)", "mcp__x"}));
  EXPECT_EQ(stored.references, (std::vector<std::string>{sys["id"], sys["id"]}));
  EXPECT_FALSE(stored.model);
  EXPECT_EQ(account::read_settings(*a.state.stores).dump(), R"({"defaultModel":null,"defaultEffort":null})");

  // History and summary of the new repository.
  auto hist = a.call("history", Json{{"id", id}});
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["subject"], "Create project");
  EXPECT_EQ(a.call("git_info", Json{{"id", id}}).dump(), R"({"branch":"main","changed":0,"remote":null})");

  EXPECT_EQ(a.call("remove_project", Json{{"id", id}}), Json());
  EXPECT_EQ(a.call("list_projects").size(), 1u);
  EXPECT_TRUE(fs::is_directory(folder));  // the folder stays
}

TEST(ProjectCommands, VoiceAndDesignSystemChangeFolderRecordAndHistory) {
  App a;
  auto p = a.call("create_project", parse(R"({"name":"Site"})"));
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  auto voice = a.call("create_project", parse(R"({"name":"Warm","kind":"voice"})"));
  fs::path voice_folder = voice["path"].get<std::string>();
  EXPECT_EQ(a.fails("set_voice", Json{{"id", id}, {"voiceId", voice["id"]}}),
            "that voice has no voice.yaml yet; finish it in its project first");
  files::write_file_atomic((fs::create_directories(voice_folder / "voice"), voice_folder / "voice" / "voice.yaml"), "name: Warm\n");

  a.call("set_voice", Json{{"id", id}, {"voiceId", "none"}});
  EXPECT_EQ(files::read_file(folder / "voice" / ".none"),
            "This project writes without a voice, even if its design system suggests one.\n");
  EXPECT_EQ(a.state.projects->find_project(id)->voice, std::optional<std::string>("none"));
  a.call("set_voice", Json{{"id", id}, {"voiceId", voice["id"]}});
  EXPECT_EQ(files::read_file(folder / "voice" / "voice.yaml"), "name: Warm\n");
  EXPECT_FALSE(fs::exists(folder / "voice" / ".none"));
  a.call("set_voice", Json{{"id", id}});
  EXPECT_FALSE(fs::exists(folder / "voice"));

  auto sys = a.call("create_project", parse(R"({"name":"Ledger","kind":"system"})"));
  fs::path sys_folder = sys["path"].get<std::string>();
  files::write_file_atomic(sys_folder / "DESIGN.md", "# Ledger\n");
  files::write_file_atomic(sys_folder / "index.html", "<p>");
  a.call("set_design_system", Json{{"id", id}, {"systemId", sys["id"]}});
  EXPECT_TRUE(fs::exists(folder / "design-system" / "DESIGN.md"));
  EXPECT_FALSE(fs::exists(folder / "design-system" / "index.html"));
  a.call("set_design_system", Json{{"id", id}, {"systemId", "unknown-1"}});
  EXPECT_FALSE(fs::exists(folder / "design-system"));
  EXPECT_EQ(a.state.projects->find_project(id)->design_system, std::optional<std::string>("unknown-1"));

  EXPECT_EQ(git(folder, {"log", "--format=%s"}),
            "Remove design system\nUse design system Ledger\nRemove voice\nUse voice Warm\n"
            "Write without a voice\nCreate project");
}

TEST(ProjectCommands, OpenFolderIsNeverCommitted) {
  App a;
  fs::path mine = a.dir.path() / "mine";
  fs::create_directories(mine);
  auto p = a.call("open_folder", Json{{"path", mine.string()}});
  EXPECT_EQ(p["kind"], "folder");
  EXPECT_EQ(a.call("open_folder", Json{{"path", mine.string() + "/"}})["id"], p["id"]);
  EXPECT_EQ(a.call("history", Json{{"id", p["id"]}}).dump(), "[]");
  EXPECT_FALSE(fs::exists(mine / ".git"));
  EXPECT_EQ(a.fails("open_folder", Json{{"path", (mine / "nope").string()}}), (mine / "nope").string() + " is not a folder");
}
