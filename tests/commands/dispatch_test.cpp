/*
 * Checks the readers that turn JSON arguments into values, and then drives whole commands through
 * the dispatcher, comparing answers, error texts, stored records, files and git history. Each
 * command test builds its own app, which first sets up the process-wide home and runtime and then
 * opens its stores in a temporary folder. Commands run to their end before the call returns, so a
 * test can look at the disk and the registry right away. The home is shared by the tests, while
 * projects and data belong to one app, so a test depends on no other.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "account/stores.hpp"
#include "agent/agent_table.hpp"
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "pages/uploads.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "render_jobs/thumbnails.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// What the tests share: a home folder and the runtime's worker threads. The environment is changed
// before the threads start, since changing it while other threads read it isn't safe.
struct Env {
  // A reference, so the folder isn't owned here. It has to last as long as HOME points to it.
  files::TempDir& home = test::lasting_temp_dir("commands-home-");
  Env() {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    core::start_runtime(2);
  }
};
Env& env() {
  // Built at the first call, even if several threads make it at once, and never deleted, so it is
  // still there when the last test ends.
  static Env* e = new Env();
  return *e;
}

// `dir` is declared before `state` and so is destroyed after it: the stores are gone before their
// folder is removed. The agent table isn't set here; a test that needs agents makes one.
struct DispatchApp {
  files::TempDir dir{"commands-test-"};
  app_state::AppState state;
  DispatchApp() {
    // This has to come first: it sets HOME and starts the runtime that `call` needs.
    env();
    state.data_dir = dir.path() / "data";
    state.projects = projects::open_project_store(state.data_dir);
    // New projects go below this folder, with systems and voices in subfolders of it. Setting it
    // keeps the test's projects inside the temporary folder.
    state.projects->projects_folder = dir.path() / "Morvane";
    state.stores = account::load_account_stores(state.data_dir);
  }
  // Blocks until the command has finished, and lets an error of the command out as an exception.
  // Without arguments the command gets null, not an empty object.
  Json call(const std::string& cmd, const Json& args = Json()) {
    return core::block_on(commands::dispatch(state, cmd, args));
  }
  // Turns an Error into its text. Another kind of exception passes through and fails the test. A
  // command that unexpectedly works gives "succeeded", which then shows up in the failed
  // comparison.
  std::string fails(const std::string& cmd, const Json& args = Json()) {
    try {
      call(cmd, args);
    } catch (const Error& e) {
      return error_text(e);
    }
    return "succeeded";
  }
};

// The text must be valid JSON, because the result is used without a check; the callers pass
// literals.
Json parse_args(const char* text) { return *json::parse(text); }

// Gives what git printed, without one final newline, so a log of two commits reads
// "second\nfirst", the newest one first. The exit status isn't looked at: a git call that fails
// shows up as unexpected output.
std::string git_output(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Does for a bare reader what `fails` does for a command: the error's text, or "accepted" if
// nothing was thrown.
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

// The texts are compared in full, as a caller sees them. Each names the argument, what was found
// and what was expected, and a missing argument reads like one that is null.
TEST(ArgumentReaders, ErrorTexts) {
  using namespace commands;
  struct Case {
    std::function<void()> read;
    std::string error;
  };
  // One value for each JSON type. "big" is 2^64, one more than an unsigned 64-bit number can hold,
  // so it is kept as a floating point number and its error says so.
  const Json args = parse_args(R"({"name":5,"page":null,"starred":"true","index":-1,"f":1.5,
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
      {[&] { read_optional_number_arg(args, "index"); },
       "missing or invalid argument `index`: invalid value: integer `-1`, expected u64"},
      {[&] { read_comment_id_arg(args, "f"); },
       "missing or invalid argument `f`: invalid type: floating point `1.5`, expected u64"},
      {[&] { read_comment_id_arg(args, "missing"); },
       "missing or invalid argument `missing`: invalid type: null, expected u64"},
      {[&] { read_object_arg(args, "arr"); },
       "missing or invalid argument `arr`: invalid type: sequence, expected a map"},
      {[&] { read_path_arg(args, "missing"); },
       "missing or invalid argument `missing`: invalid type: null, expected path string"},
      {[&] { read_kind_arg(args, "t"); },
       "missing or invalid argument `t`: invalid type: boolean `true`, expected string or map"},
      {[&] { read_kind_arg(args, "kind"); },
       "missing or invalid argument `kind`: unknown variant `Design`, expected one of `design`, "
       "`folder`, `system`, `voice`"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.read), c.error);

  // For an optional reader null and missing are the same and give no value, while an empty string
  // is a value. Callers can tell "not given" from "given as empty" by this.
  EXPECT_FALSE(read_optional_text_arg(args, "page"));
  EXPECT_FALSE(read_optional_text_arg(parse_args("{}"), "page"));
  EXPECT_EQ(read_optional_text_arg(parse_args(R"({"page":""})"), "page"), std::optional<std::string>(""));
  EXPECT_FALSE(read_optional_flag_arg(args, "nope"));
  EXPECT_EQ(read_index_arg(parse_args(R"({"i":3})"), "i"), 3u);
  EXPECT_TRUE(read_text_list_arg(args, "arr").empty());
  EXPECT_TRUE(read_json_arg(args, "missing").is_null());
  // The keys keep the order they were written in, b before a; they aren't sorted.
  EXPECT_EQ(read_object_arg(parse_args(R"({"o":{"b":1,"a":2}})"), "o").dump(), R"({"b":1,"a":2})");
  // An argument value that is not an object: required readers fail, optional ones are absent.
  const Json arr = parse_args("[1]");
  EXPECT_EQ(reader_error([&] { read_text_arg(arr, "id"); }),
            "missing or invalid argument `id`: invalid type: null, expected a string");
  EXPECT_FALSE(read_optional_text_list_arg(arr, "ids"));
}

TEST(Dispatcher, UnknownNamesAndProjects) {
  DispatchApp a;
  // Near misses of real names: another case, one letter more, a space at the end, just the start
  // of a name, or a real name with more after it. None may match by prefix or without regard to
  // case.
  for (std::string name : {"Usage", "usages", "usage ", "", "x", "list", "abcdefghijklmnopqrstuvw",
                           "list_projects_and_more"}) {
    EXPECT_EQ(a.fails(name), "unknown command " + name);
  }
  EXPECT_EQ(a.call("usage"), Json());
  // The name 5 has the wrong type as well, but the project is looked up before the name is read,
  // so the unknown project is what gets reported. The id itself is read first, as the next check
  // shows.
  EXPECT_EQ(a.fails("rename_project", parse_args(R"({"id":"nope-1","name":5})")), "unknown project nope-1");
  EXPECT_EQ(a.fails("rename_project", parse_args(R"({"id":7})")),
            "missing or invalid argument `id`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(a.fails("rename_project", Json("text")),
            "missing or invalid argument `id`: invalid type: null, expected a string");
  // A command that reads no arguments doesn't mind getting an array.
  EXPECT_EQ(a.call("list_projects", Json::array()).dump(), "[]");
  EXPECT_EQ(a.call("preview_origin"), Json("http://127.0.0.1:0"));
  // An id that looks like a path finds no chat: the answer is an empty list and not an error.
  EXPECT_EQ(a.call("get_chat", parse_args(R"({"id":"../../etc/passwd"})")).dump(), "[]");
}

// One `add` makes a command reachable by its name beside a group's commands; any other name,
// whatever its length, is looked up and fails as unknown.
TEST(Dispatcher, OneRegistrationAddsACommand) {
  DispatchApp a;
  // A table of this test's own, so adding to it doesn't change the one the dispatcher uses. The
  // last check of the test relies on that.
  commands::CommandTable table;
  commands::register_project_commands(table);
  // The handler is a coroutine that takes its arguments by reference. That holds because `run`
  // blocks until it has finished, with the arguments still alive.
  table.add("echo", [](app_state::AppState&, const Json& args) -> boost::asio::awaitable<Json> {
    co_return Json::object({{"echoed", args}});
  });
  auto run = [&](const std::string& name, const Json& args) {
    return core::block_on(commands::run_command(table, a.state, name, args));
  };
  EXPECT_EQ(json::compact(run("echo", parse_args(R"({"x":[1,2]})"))), R"({"echoed":{"x":[1,2]}})");
  EXPECT_EQ(run("list_projects", Json()).dump(), "[]");
  // The 300 letters are far longer than a real name and must end in the same error as a short one.
  // The empty name does too.
  for (std::string name : std::vector<std::string>{"Echo", "", "e", std::string(300, 'e')}) {
    EXPECT_EQ(reader_error([&] { run(name, Json()); }), "unknown command " + name);
  }
  // The program's table doesn't have it.
  EXPECT_EQ(a.fails("echo"), "unknown command echo");
}

TEST(ProjectCommands, CreateListRenameStarRemove) {
  DispatchApp a;
  // With this default set, a project created without a model gets "opus". The system below names
  // "haiku" itself, and that wins.
  a.call("set_setting", parse_args(R"({"key":"defaultModel","value":"opus"})"));
  // The name comes with spaces around it and is stored trimmed. A codebase of nothing but spaces
  // counts as none, so no code is linked.
  auto p = a.call("create_project", parse_args(R"({"name":"  My Poster! ","codebase":"   "})"));
  EXPECT_EQ(p["name"], "My Poster!");
  EXPECT_EQ(p["kind"], "design");
  EXPECT_EQ(p["model"], "opus");
  EXPECT_TRUE(p["effort"].is_null());
  EXPECT_TRUE(p["codebase"].is_null());
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  // The folder name is made from the trimmed name: "My Poster!" becomes my-poster, in lower case,
  // with a dash for the space and without the exclamation mark.
  EXPECT_EQ(folder, a.dir.path() / "Morvane" / "my-poster");
  EXPECT_EQ(git_output(folder, {"log", "--format=%s"}), "Create project");

  // A kind may also be written as a map with the kind as its key. It means the same as "system",
  // and the folder goes below "Design Systems".
  auto sys = a.call("create_project", parse_args(R"({"name":"Ledger","kind":{"system":null},"model":"haiku"})"));
  EXPECT_EQ(fs::path(sys["path"].get<std::string>()), a.dir.path() / "Morvane" / "Design Systems" / "ledger");
  EXPECT_EQ(sys["model"], "haiku");
  EXPECT_EQ(a.fails("create_project", parse_args(R"({"name":"x","kind":"Design"})")),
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
  // The project is found by its id, so the test doesn't depend on the order of the list.
  for (const auto& e : list) {
    if (e["id"] == id) mine = e;
  }
  EXPECT_EQ(mine["name"], "Renamed");
  EXPECT_EQ(mine["starred"], true);

  // One rule that isn't allowed refuses the request, even though the other two are fine.
  EXPECT_EQ(a.fails("set_allowed_tools", Json{{"id", id}, {"tools", {"Bash(npm:*)", "Edit", "mcp__x"}}}),
            "Not an allowed tool rule: Edit");
  a.call("set_allowed_tools", Json{{"id", id}, {"tools", {"Bash(npm:*)", "mcp__x"}}});
  // The project's own id and the unknown "zz" are dropped, while an id given twice stays twice. Of
  // four ids two remain.
  a.call("set_references", Json{{"id", id}, {"ids", {id, "zz", sys["id"], sys["id"]}}});
  // Without a model the choice is cleared. The settings checked below show that the default for
  // new projects, set to "opus" at the start, is cleared with it.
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
  // The new repository is on main with nothing uncommitted. The null says that it has no remote.
  EXPECT_EQ(a.call("git_info", Json{{"id", id}}).dump(), R"({"branch":"main","changed":0,"remote":null})");

  EXPECT_EQ(a.call("remove_project", Json{{"id", id}}), Json());
  EXPECT_EQ(a.call("list_projects").size(), 1u);
  EXPECT_TRUE(fs::is_directory(folder));  // the folder stays
}

// A create that fails after its folder was made takes the project back: the record and the folder
// go, and the next create of the same name gets the plain name again. Nothing else can be taken
// back that way: an opened folder, a project a message has reached, one already taken back.
TEST(ProjectCommands, DiscardTakesBackOnlyAJustMadeProject) {
  DispatchApp a;
  // Taking a project back involves the agent runner, and the phase check further down asks it as
  // well, so this test needs a table of agents.
  a.state.agents = std::make_shared<agent::AgentTable>();
  const fs::path designs = a.dir.path() / "Morvane";
  // The second round is what shows that the name is free again: had the first left its folder, the
  // new project couldn't get the plain name. Each round also tries to take the same project back
  // twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Json made = a.call("create_project", Json{{"name", "Oak Street Library"}});
    ASSERT_EQ(fs::path(made["path"].get<std::string>()), designs / "oak-street-library") << attempt;
    ASSERT_TRUE(fs::is_directory(designs / "oak-street-library" / ".git"));
    EXPECT_EQ(a.call("discard_new_project", Json{{"id", made["id"]}}), Json());
    EXPECT_FALSE(fs::exists(designs / "oak-street-library"));
    EXPECT_EQ(a.call("list_projects").size(), 0u);
    EXPECT_EQ(a.fails("discard_new_project", Json{{"id", made["id"]}}).find("succeeded"), std::string::npos);
  }

  struct Case {
    const char* what;
    // A function and not a ready project, so each case is made just before it is refused.
    std::function<Json()> make;
  };
  const fs::path own = a.dir.path() / "own-code";
  fs::create_directories(own);
  std::ofstream(own / "index.html") << "<h1>mine</h1>";
  const std::vector<Case> refused = {
      {"an opened folder", [&] { return a.call("open_folder", Json{{"path", own.string()}}); }},
      {"a project a message has reached",
       [&] {
         Json p = a.call("create_project", Json{{"name", "Used"}});
         // Marks the project as used in the registry directly, so no message has to be sent and no
         // agent run.
         a.state.projects->note_used(p["id"]);
         return p;
       }},
  };
  for (const auto& c : refused) {
    Json p = c.make();
    const fs::path folder = p["path"].get<std::string>();
    EXPECT_EQ(a.fails("discard_new_project", Json{{"id", p["id"]}}),
              "only a project that was just made can be taken back with its folder")
        << c.what;
    // A refusal must come before any step of the removal: the record, the folder and the agent are
    // each checked for that.
    EXPECT_TRUE(a.state.projects->find_project(p["id"])) << c.what;
    EXPECT_TRUE(fs::is_directory(folder)) << c.what;
    // A refused project can still have its agent: it was not taken out of the agent runner.
    EXPECT_NE(core::block_on(agent::agent_phase(app_state::agent_services(a.state), p["id"])),
              agent::AgentPhase::removed)
        << c.what;
  }
  EXPECT_TRUE(fs::exists(own / "index.html"));
}

// A project that leaves takes its picture in the data folder with it (a link standing at the
// picture's name goes itself, never what it points to); another project's picture stays, and so
// does the picture of a project whose take-back was refused.
TEST(ProjectCommands, ALeavingProjectTakesItsPictureAlong) {
  DispatchApp a;
  a.state.agents = std::make_shared<agent::AgentTable>();
  const fs::path outside = a.dir.path() / "outside.jpg";
  std::ofstream(outside) << "the user's picture";
  // The path of one project's picture. The lookup can come back empty and is used unchecked, which
  // is fine for the ids of projects just created.
  const auto picture_of = [&](const Json& p) { return *render_jobs::thumbs_dir(a.state.data_dir, p["id"].get<std::string>()); };
  // Puts a picture, or a link to the outside file, where the program would look for it. The thumbs
  // folder is made first, as no picture has been drawn here.
  const auto picture = [&](const Json& p, bool as_link) {
    fs::create_directories(picture_of(p).parent_path());
    if (as_link) fs::create_symlink(outside, picture_of(p));
    else std::ofstream(picture_of(p)) << "\xff\xd8 a picture";
  };
  struct Case {
    const char* what;
    const char* command;
    bool as_link;
  };
  const std::vector<Case> cases = {
      {"removed", "remove_project", false},
      {"taken back", "discard_new_project", false},
      {"removed, a link at its picture's name", "remove_project", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two projects in each round: the one that leaves, and one whose picture must not be touched
    // by that.
    Json other = a.call("create_project", Json{{"name", "Other"}});
    Json leaving = a.call("create_project", Json{{"name", "Leaving"}});
    picture(other, false);
    picture(leaving, c.as_link);
    // Makes sure something is there to be removed; otherwise the check after the command would
    // pass without showing anything.
    ASSERT_TRUE(fs::is_symlink(picture_of(leaving)) || fs::is_regular_file(picture_of(leaving)));
    EXPECT_EQ(a.call(c.command, Json{{"id", leaving["id"]}}), Json());
    // `symlink_status` doesn't follow links, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(picture_of(leaving))));
    EXPECT_EQ(files::read_file(picture_of(other)), "\xff\xd8 a picture");
    EXPECT_EQ(files::read_file(outside), "the user's picture");
    // The other project goes too, so the next round can use the same two names afresh.
    a.call("remove_project", Json{{"id", other["id"]}});
  }
  // A refused take-back keeps the project, and so its picture.
  Json used = a.call("create_project", Json{{"name", "Used"}});
  a.state.projects->note_used(used["id"]);
  picture(used, false);
  EXPECT_NE(a.fails("discard_new_project", Json{{"id", used["id"]}}), "succeeded");
  EXPECT_TRUE(fs::is_regular_file(picture_of(used)));
  // With no thumbs folder at all, a removal still answers as before.
  fs::remove_all(picture_of(used).parent_path());
  EXPECT_EQ(a.call("remove_project", Json{{"id", used["id"]}}), Json());
}

TEST(ProjectCommands, VoiceAndDesignSystemChangeFolderRecordAndHistory) {
  DispatchApp a;
  auto p = a.call("create_project", parse_args(R"({"name":"Site"})"));
  std::string id = p["id"];
  fs::path folder = p["path"].get<std::string>();
  auto voice = a.call("create_project", parse_args(R"({"name":"Warm","kind":"voice"})"));
  fs::path voice_folder = voice["path"].get<std::string>();
  // A voice project starts without voice.yaml, and a voice can't be used before it has one. The
  // refusal leaves no commit, as the history at the end shows.
  EXPECT_EQ(a.fails("set_voice", Json{{"id", id}, {"voiceId", voice["id"]}}),
            "that voice has no voice.yaml yet; finish it in its project first");
  // The comma expression makes the folder first and then gives the file's path, as the write
  // doesn't follow unless the folder is there.
  files::write_file_atomic((fs::create_directories(voice_folder / "voice"), voice_folder / "voice" / "voice.yaml"), "name: Warm\n");

  // "none" is a choice of its own and not the lack of one: it is recorded, and it puts a marker
  // file into the voice folder. Leaving out voiceId, further down, removes the folder altogether.
  a.call("set_voice", Json{{"id", id}, {"voiceId", "none"}});
  EXPECT_EQ(files::read_file(folder / "voice" / ".none"),
            "This project writes without a voice, even if its design system suggests one.\n");
  EXPECT_EQ(a.state.projects->find_project(id)->voice, std::optional<std::string>("none"));
  a.call("set_voice", Json{{"id", id}, {"voiceId", voice["id"]}});
  EXPECT_EQ(files::read_file(folder / "voice" / "voice.yaml"), "name: Warm\n");
  // Choosing a voice replaces the whole folder, so the marker can't stay beside it and contradict
  // it.
  EXPECT_FALSE(fs::exists(folder / "voice" / ".none"));
  a.call("set_voice", Json{{"id", id}});
  EXPECT_FALSE(fs::exists(folder / "voice"));

  auto sys = a.call("create_project", parse_args(R"({"name":"Ledger","kind":"system"})"));
  fs::path sys_folder = sys["path"].get<std::string>();
  files::write_file_atomic(sys_folder / "DESIGN.md", "# Ledger\n");
  // index.html is a page of the system's project and not part of the system, so the copy must
  // leave it out.
  files::write_file_atomic(sys_folder / "index.html", "<p>");
  a.call("set_design_system", Json{{"id", id}, {"systemId", sys["id"]}});
  EXPECT_TRUE(fs::exists(folder / "design-system" / "DESIGN.md"));
  EXPECT_FALSE(fs::exists(folder / "design-system" / "index.html"));
  // An id that matches no project is still recorded, but there is nothing to copy, so the old copy
  // goes and the history says that the design system was removed.
  a.call("set_design_system", Json{{"id", id}, {"systemId", "unknown-1"}});
  EXPECT_FALSE(fs::exists(folder / "design-system"));
  EXPECT_EQ(a.state.projects->find_project(id)->design_system, std::optional<std::string>("unknown-1"));

  // Newest first. Five changes that worked made one commit each, after the one that created the
  // project.
  EXPECT_EQ(git_output(folder, {"log", "--format=%s"}),
            "Remove design system\nUse design system Ledger\nRemove voice\nUse voice Warm\n"
            "Write without a voice\nCreate project");
}

TEST(ProjectCommands, OpenFolderIsNeverCommitted) {
  DispatchApp a;
  fs::path mine = a.dir.path() / "mine";
  fs::create_directories(mine);
  auto p = a.call("open_folder", Json{{"path", mine.string()}});
  EXPECT_EQ(p["kind"], "folder");
  // A slash at the end doesn't make it another folder: the same project comes back.
  EXPECT_EQ(a.call("open_folder", Json{{"path", mine.string() + "/"}})["id"], p["id"]);
  // A folder without a repository has an empty history, which isn't an error, and asking for it
  // doesn't create one.
  EXPECT_EQ(a.call("history", Json{{"id", p["id"]}}).dump(), "[]");
  EXPECT_FALSE(fs::exists(mine / ".git"));
  EXPECT_EQ(a.fails("open_folder", Json{{"path", (mine / "nope").string()}}), (mine / "nope").string() + " is not a folder");
}

// A voice copied under a name with quotes, a backslash or a "#" reads back with that very name,
// in voice.yaml and wherever "{brand}" stood.
TEST(ProjectCommands, ADuplicatedVoiceKeepsItsNameWhole) {
  DispatchApp a;
  auto voice = a.call("create_project", parse_args(R"({"name":"Diner","kind":"voice"})"));
  fs::path vf = voice["path"].get<std::string>();
  // The placeholder stands inside a quoted YAML string. Put in as it is, a name with a quote would
  // end that string early, and a backslash would be read as an escape.
  files::write_file_atomic((fs::create_directories(vf / "voice"), vf / "voice" / "voice.yaml"), "name: \"{brand}\"\n");
  files::write_file_atomic(vf / "voice" / "terms.yaml", "- preferred: \"{brand}\"\n");
  files::write_file_atomic(vf / "voice" / "VOICE.md", "Write like {brand}.");
  // As text the names are Joe's "Diner" #2, Back\slash \" end, and Plain. The second has a
  // backslash right before a quote, so escaping just one of the two characters would break it.
  for (const std::string name : {"Joe's \"Diner\" #2", "Back\\slash \\\" end", "Plain"}) {
    SCOPED_TRACE(name);
    auto copy = a.call("duplicate_project", Json{{"id", voice["id"]}, {"name", name}});
    // The copy is read back through the command that parses the files, so this checks the whole
    // way there and back and not how the name is written in YAML. The guide is plain text and must
    // hold the name without escapes.
    Json overview = a.call("voice_overview", Json{{"id", copy["id"]}});
    EXPECT_EQ(overview["name"], name);
    EXPECT_EQ(overview["basedOn"], "Diner");
    EXPECT_EQ(overview["terms"][0]["preferred"], name);
    EXPECT_EQ(overview["guide"], "Write like " + name + ".");
  }
}

TEST(ProjectCommands, DuplicateCopiesSystemsAndVoicesWithLineage) {
  DispatchApp a;
  auto design = a.call("create_project", parse_args(R"({"name":"Poster"})"));
  // A design and an opened folder are both refused, with the same text.
  EXPECT_EQ(a.fails("duplicate_project", Json{{"id", design["id"]}, {"name", "Copy"}}),
            "only design systems and voices can be copied");
  fs::path open = a.dir.path() / "open";
  fs::create_directories(open);
  auto folder = a.call("open_folder", Json{{"path", open.string()}});
  EXPECT_EQ(a.fails("duplicate_project", Json{{"id", folder["id"]}, {"name", "Copy"}}),
            "only design systems and voices can be copied");

  auto voice = a.call("create_project", parse_args(R"({"name":"Warm","kind":"voice","model":"opus","effort":"high"})"));
  // Star and language are set so that the checks on the copy can show them staying behind. Voice,
  // model and effort are set to show them coming along.
  a.call("set_starred", Json{{"id", voice["id"]}, {"starred", true}});
  a.call("set_language", Json{{"id", voice["id"]}, {"language", "de"}});
  a.call("set_voice", Json{{"id", voice["id"]}, {"voiceId", "none"}});
  fs::path vf = voice["path"].get<std::string>();
  files::write_file_atomic((fs::create_directories(vf / "voice"), vf / "voice" / "voice.yaml"),
                           "name: \"Warm\"\ntone: calm\n");
  files::write_file_atomic(vf / "voice" / "VOICE.md", "Write like {brand}.");
  EXPECT_EQ(a.fails("duplicate_project", Json{{"id", voice["id"]}}),
            "missing or invalid argument `name`: invalid type: null, expected a string");
  EXPECT_EQ(a.fails("duplicate_project", Json{{"id", voice["id"]}, {"name", " \t"}}),
            "the name can't be empty");
  // Three projects by now: Poster, the opened folder and Warm. The failed attempts above added
  // none.
  const size_t before = a.call("list_projects").size();

  auto copy = a.call("duplicate_project", Json{{"id", voice["id"]}, {"name", "  Bold "}});
  EXPECT_EQ(copy["name"], "Bold");
  EXPECT_EQ(copy["kind"], "voice");
  EXPECT_EQ(fs::path(copy["path"].get<std::string>()), a.dir.path() / "Morvane" / "Voices" / "bold");
  // Voice, model and effort come along; nothing else does.
  EXPECT_EQ(copy["voice"], "none");
  EXPECT_EQ(copy["model"], "opus");
  EXPECT_EQ(copy["effort"], "high");
  EXPECT_TRUE(copy["language"].is_null());
  EXPECT_EQ(copy["starred"], false);
  fs::path cf = copy["path"].get<std::string>();
  // The name is replaced in its line, and a line that says what the copy is based on is put in
  // after it; the rest stays as it was.
  EXPECT_EQ(files::read_file(cf / "voice" / "voice.yaml"), "name: \"Bold\"\nbased_on: \"Warm\"\ntone: calm\n");
  EXPECT_EQ(files::read_file(cf / "voice" / "VOICE.md"), "Write like Bold.");
  EXPECT_EQ(files::read_file(cf / "voice" / "CHANGELOG.md"), "# Changelog\n\n- Copied from the Warm voice as Bold.\n");
  EXPECT_EQ(git_output(cf, {"log", "--format=%s"}), "Create project");
  // The files are part of the "Create project" commit, so a copy starts with a history of one
  // commit and none of the source's.
  EXPECT_EQ(git_output(cf, {"ls-files"}), ".gitignore\nvoice/CHANGELOG.md\nvoice/VOICE.md\nvoice/voice.yaml");
  EXPECT_EQ(a.call("list_projects").size(), before + 1);

  // A copy that fails takes its new record and folder away again.
  auto gone = a.call("create_project", parse_args(R"({"name":"Gone","kind":"system"})"));
  // The record stays while its folder is gone, so the copy fails at its source.
  fs::remove_all(gone["path"].get<std::string>());
  std::string error = a.fails("duplicate_project", Json{{"id", gone["id"]}, {"name", "Ghost"}});
  EXPECT_NE(error.find("there is no such file or folder"), std::string::npos) << error;
  // Two more than before: Bold and Gone. Ghost would be the third if its record had stayed.
  EXPECT_EQ(a.call("list_projects").size(), before + 2);
  EXPECT_FALSE(fs::exists(a.dir.path() / "Morvane" / "Design Systems" / "ghost"));
}

TEST(ProjectCommands, LinkedLocalCodeAndAttachedFolders) {
  DispatchApp a;
  auto p = a.call("create_project", parse_args(R"({"name":"Site"})"));
  std::string id = p["id"];
  fs::path code = a.dir.path() / "app";
  files::write_file_atomic((fs::create_directories(code / "src"), code / "src" / "main.ts"), "");
  EXPECT_EQ(a.fails("update_codebase", Json{{"id", id}}), "this design has no linked code");
  EXPECT_EQ(a.fails("set_codebase", Json{{"id", id}, {"source", 5}}),
            "missing or invalid argument `source`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(a.fails("set_codebase", Json{{"id", id}, {"source", (a.dir.path() / "nope").string()}}),
            (a.dir.path() / "nope").string() + " isn't a folder");
  EXPECT_EQ(a.call("set_codebase", Json{{"id", id}, {"source", code.string()}}), Json());
  auto stored = a.state.projects->find_project(id)->codebase;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->path, code);
  // The map is made when the code is linked and is then stored. The file added next doesn't appear
  // in it until `update_codebase` counts again and gets 2.
  EXPECT_EQ(stored->map, std::optional<std::string>("Size: about 1 source files\n"));
  files::write_file_atomic(code / "src" / "more.ts", "");
  EXPECT_EQ(a.call("update_codebase", Json{{"id", id}}), Json());
  EXPECT_EQ(a.state.projects->find_project(id)->codebase->map,
            std::optional<std::string>("Size: about 2 source files\n"));
  // A blank source means no code, so this unlinks.
  a.call("set_codebase", Json{{"id", id}, {"source", "  "}});
  EXPECT_FALSE(a.state.projects->find_project(id)->codebase);
  EXPECT_TRUE(fs::exists(code / "src" / "main.ts"));  // unlinking leaves the code alone

  auto linked = a.call("create_project", Json{{"name", "Linked"}, {"codebase", code.string()}});
  EXPECT_EQ(linked["codebase"]["path"], code.string());
  EXPECT_EQ(a.fails("create_project", Json{{"name", "Bad"}, {"codebase", "o/r/../x"}}),
            "that path isn't allowed");
  // A refused codebase leaves no project folder behind.
  EXPECT_FALSE(fs::exists(a.dir.path() / "Morvane" / "bad"));

  // Attached folders land in uploads/, without what does not belong in a design.
  fs::path brand = a.dir.path() / "Brand";
  // Three of these are copied: index.html, img/logo.svg and Node_Modules/kept.js. The name
  // node_modules is matched with its case, while server.KEY and Credentials are left out in spite
  // of their capitals. "build" is left out though it is a file here, and id_rsa is found in a
  // subfolder too.
  for (const char* f : {"index.html", "img/logo.svg", "node_modules/x.js", ".git/HEAD", ".env.local",
                        "server.KEY", "build", "Node_Modules/kept.js", "Credentials", "sub/id_rsa"}) {
    fs::path file = brand / f;
    fs::create_directories(file.parent_path());
    files::write_file_atomic(file, "x");
  }
  // A link to a file outside the folder isn't copied, and the note doesn't mention it.
  fs::create_symlink("/etc/passwd", brand / "link");
  fs::path folder = p["path"].get<std::string>();
  EXPECT_EQ(a.call("attach_folder", Json{{"id", id}, {"path", brand.string()}}),
            (Json{{"path", "uploads/Brand/"}, {"note", nullptr}}));
  std::vector<std::string> copied;
  for (auto& e : fs::recursive_directory_iterator(folder / "uploads" / "Brand")) {
    if (!e.is_directory()) copied.push_back(e.path().lexically_relative(folder / "uploads" / "Brand").string());
  }
  // A folder is walked in no fixed order, so the list is sorted before it is compared. Capitals
  // sort before small letters.
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, (std::vector<std::string>{"Node_Modules/kept.js", "img/logo.svg", "index.html"}));
  // With the slash at the end the name is still Brand. As that is taken, the second copy gets -2
  // and the first stays as it is.
  EXPECT_EQ(a.call("attach_folder", Json{{"id", id}, {"path", brand.string() + "/"}})["path"], "uploads/Brand-2/");
  fs::path empty = a.dir.path() / "Empty";
  // Nothing in this folder may be copied, but the attach still succeeds and leaves an empty folder
  // under the path it answers.
  fs::create_directories(empty / "node_modules");
  EXPECT_EQ(a.call("attach_folder", Json{{"id", id}, {"path", empty.string()}})["path"], "uploads/Empty/");
  EXPECT_TRUE(fs::is_directory(folder / "uploads" / "Empty"));
  EXPECT_EQ(a.fails("attach_folder", Json{{"id", id}, {"path", (brand / "index.html").string()}}),
            (brand / "index.html").string() + " isn't a folder");
}

TEST(ProjectCommands, AttachLimits) {
  DispatchApp a;
  auto p = a.call("create_project", parse_args(R"({"name":"Big"})"));
  fs::path src = a.dir.path() / "many";
  fs::create_directories(src);
  // 2001 empty files, one more than a single attach takes.
  for (int i = 0; i < 2001; ++i) std::ofstream((src / ("f" + std::to_string(i))).c_str()).flush();
  // A sparse file just above the size limit and one exactly at it.
  for (auto [name, size] : {std::pair{"big.bin", pages::kAttachMaxFileBytes + 1},
                            std::pair{"exact.bin", pages::kAttachMaxFileBytes}}) {
    fs::path big = a.dir.path() / "sizes" / name;
    fs::create_directories(big.parent_path());
    files::write_file_atomic(big, "");
    // Sets the length without writing the content, so files at the limit cost little. One is
    // exactly at the limit and one is a byte above it.
    fs::resize_file(big, size);
  }
  fs::path folder = p["path"].get<std::string>();
  a.call("attach_folder", Json{{"id", p["id"]}, {"path", src.string()}});
  size_t n = 0;
  // Just the number is checked. Which file is left out depends on the order in which the folder is
  // walked.
  for (auto& e : fs::directory_iterator(folder / "uploads" / "many")) n += e.is_regular_file();
  EXPECT_EQ(n, 2000u);
  a.call("attach_folder", Json{{"id", p["id"]}, {"path", (a.dir.path() / "sizes").string()}});
  // The limit itself is still allowed, and a file that is too big is left out without failing the
  // rest.
  EXPECT_TRUE(fs::exists(folder / "uploads" / "sizes" / "exact.bin"));
  EXPECT_FALSE(fs::exists(folder / "uploads" / "sizes" / "big.bin"));
}

TEST(ProjectCommands, HundredConcurrentCreatesThroughTheDispatcher) {
  DispatchApp a;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<Json> made;
  std::vector<std::string> errors;
  // The names repeat after ten, so ten threads ask for each of them at once. Picking a free folder
  // name and adding the record must hold up against that: two threads that saw the same name free
  // would end in one folder.
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      // An exception that left a thread would end the whole program, so each is kept as text and
      // looked at after the join. The lock covers both lists.
      try {
        Json p = a.call("create_project", Json{{"name", "Name " + std::to_string(i % 10)}});
        std::lock_guard lock(mu);
        made.push_back(std::move(p));
      } catch (const std::exception& e) {
        std::lock_guard lock(mu);
        errors.push_back(error_text(e));
      }
    });
  }
  for (auto& t : threads) t.join();
  // The text after << is built only if the check fails, so `front()` isn't called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::set<std::string> ids, folders;
  for (const auto& p : made) {
    ids.insert(p["id"].get<std::string>());
    folders.insert(p["path"].get<std::string>());
  }
  // A hundred different ids and folders: no two projects share either, although each name was used
  // ten times.
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(folders.size(), 100u);
  // The saved file is read, not the registry in memory, so a save that overwrote a newer one with
  // an older list would show up as fewer than 100 projects.
  auto text = files::read_file(a.state.data_dir / "projects.json");
  ASSERT_TRUE(text);
  auto saved = projects::projects_from_json_text(*text);
  EXPECT_EQ(saved.size(), 100u);
  for (const auto& f : folders) {
    // Each folder has its own repository with a single commit, so no create committed into
    // another's folder or was cut off before its commit.
    EXPECT_EQ(git_output(f, {"log", "--format=%s"}), "Create project") << f;
  }
}
