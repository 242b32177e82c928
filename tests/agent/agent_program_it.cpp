// The agent runner with the real agent program (pinned npm package) against the loopback fake of
// the model service, driven through the web bridge of the real program.
#include <gtest/gtest.h>

#include "agent_run.hpp"
#include "context/git_history.hpp"

using namespace morvane;
using namespace std::chrono_literals;
using test::AgentRun;

namespace {

Json text_turn(const std::string& text) {
  return Json::array({Json{{"type", "text"}, {"text", text}}});
}

Json tool_turn(const std::string& name, Json input) {
  return Json::array({Json{{"type", "tool_use"}, {"name", name}, {"input", std::move(input)}}});
}

// The project's record as the program lists it.
Json find_listed(AgentRun& run, const std::string& id) {
  for (const auto& p : run.call("list_projects")) {
    if (p["id"] == id) return p;
  }
  return Json();
}

// The claude-event lines of the project, optionally of one type.
std::vector<Json> agent_lines(AgentRun& run, const std::string& id, const std::string& type = "") {
  std::vector<Json> out;
  for (const auto& p : run.payloads("claude-event", id)) {
    if (type.empty() || p["event"].value("type", "") == type) out.push_back(p["event"]);
  }
  return out;
}

std::string git_subject(const std::filesystem::path& folder, const std::string& rev) {
  auto r = test::run_program({"git", "-C", folder.string(), "log", "-1", "--format=%h %s", rev});
  auto out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class RealAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(AgentRun::real_agent_program())) {
      GTEST_SKIP() << "the agent program is not installed (npm ci in tests/agent)";
    }
    run.use_real_agent();
  }

  // Starts the model with the script and the program, and creates one design project.
  void start(const Json& script) {
    run.start_model(script);
    run.start_app();
    // These turns are the runner's own subject: no automatic check follows them.
    run.call("set_setting", {{"key", "autoCheck"}, {"value", "off"}});
    Json p = run.call("create_project", {{"name", "Landing"}});
    id = p["id"].get<std::string>();
    folder = p["path"].get<std::string>();
  }

  AgentRun run;
  std::string id;
  std::filesystem::path folder;
};

TEST_F(RealAgent, TurnsWriteCommitAndKeepTheirSession) {
  Json script = Json::array();
  std::string page = "<!doctype html><h1>Hello</h1>";
  script.push_back(tool_turn("Write", {{"file_path", "PLACEHOLDER"}, {"content", page}}));
  script.push_back(text_turn("Made the page."));
  script.push_back(text_turn("Second answer."));
  // The page path is only known once the project exists: write the script after creating it.
  run.start_model(Json::array());
  run.start_app();
  // These turns are the runner's own subject: no automatic check follows them.
  run.call("set_setting", {{"key", "autoCheck"}, {"value", "off"}});
  Json p = run.call("create_project", {{"name", "Landing"}});
  id = p["id"].get<std::string>();
  folder = p["path"].get<std::string>();
  script[0][0]["input"]["file_path"] = (folder / "index.html").string();
  run.start_model(script);

  EXPECT_EQ(run.call("is_busy", {{"id", id}}), false);
  EXPECT_TRUE(run.call("send_message", {{"id", id}, {"text", "Make a landing page\nwith a hero"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id)) << run.proc->stderr_text();
  pid_t agent = run.the_agent();

  // The page was written, committed under the message's first line, and announced.
  EXPECT_EQ(files::read_file(folder / "index.html"), page);
  Json finished = run.payloads("turn-finished", id)[0];
  ASSERT_TRUE(finished["commit"].is_string()) << finished.dump();
  std::string commit = finished["commit"];
  EXPECT_EQ(commit.size(), 7u);
  EXPECT_EQ(git_subject(folder, "HEAD"), commit + " Make a landing page");

  // Every line came as claude-event; the session of the init line is stored on the project.
  auto inits = agent_lines(run, id, "system");
  ASSERT_FALSE(inits.empty());
  std::string session = inits[0]["session_id"];
  EXPECT_EQ(find_listed(run, id)["sessionId"], session);
  EXPECT_FALSE(agent_lines(run, id, "assistant").empty());
  EXPECT_EQ(agent_lines(run, id, "result").size(), 1u);
  EXPECT_EQ(run.call("is_busy", {{"id", id}}), false);

  // The chat log holds the user's record, the agent's assistant and result lines, then the cost.
  auto log = run.chat_log(id);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log.front(), (Json{{"type", "morvane_user"}, {"text", "Make a landing page\nwith a hero"}}));
  EXPECT_EQ(log[log.size() - 2]["type"], "result");
  EXPECT_EQ(log.back()["type"], "morvane_cost");
  for (const auto& r : log) EXPECT_NE(r["type"], "user");

  // The second message goes to the same process and session; a turn without changes commits nothing.
  EXPECT_TRUE(run.call("send_message", {{"id", id}, {"text", "Thanks"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  EXPECT_EQ(run.the_agent(), agent);
  EXPECT_TRUE(run.payloads("turn-finished", id)[1]["commit"].is_null());
  for (const auto& init : agent_lines(run, id, "system")) {
    if (init.value("subtype", "") == "init") EXPECT_EQ(init["session_id"], session);
  }
  auto requests = run.model_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back()["body"].get<std::string>().find("Made the page."), std::string::npos)
      << "the second turn carries the first one's conversation";

  // The context size and the cost came back through their commands.
  EXPECT_GT(run.call("context_size", {{"id", id}}).get<std::uint64_t>(), 0u);
  Json cost = run.call("project_cost", {{"id", id}});
  EXPECT_EQ(cost["turns"], 2);

  // The agent started our tool server from its configuration.
  auto args = test::process_args(agent);
  auto mcp = std::find(args.begin(), args.end(), "--mcp-config");
  ASSERT_NE(mcp, args.end());
  auto config = json::parse(*(mcp + 1));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["mcpServers"]["morvane"]["args"][0], "--mcp");
  EXPECT_EQ((*config)["mcpServers"]["morvane"]["command"],
            std::filesystem::canonical(test::morvane_binary()).string());

  // Interrupting ends the process group and tells the interface.
  EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
  EXPECT_TRUE(test::wait_group_gone(agent));
  ASSERT_TRUE(run.wait_count("claude-exit", 1, id));
  EXPECT_EQ(run.call("is_busy", {{"id", id}}), false);
}

TEST_F(RealAgent, EqualTurnsCostTheSameAndNewChatStartsFresh) {
  Json script = Json::array({text_turn("one"), text_turn("one"), text_turn("Summary: a landing page."),
                             text_turn("fresh")});
  start(script);
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "a"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id)) << run.proc->stderr_text();
  double first = run.call("project_cost", {{"id", id}})["cost"].get<double>();
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "a"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  Json totals = run.call("project_cost", {{"id", id}});
  EXPECT_GT(first, 0);
  EXPECT_NEAR(totals["cost"].get<double>(), 2 * first, 1e-12);
  EXPECT_EQ(totals["turns"], 2);
  auto costs = run.payloads("project-cost", id);
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[1]["totals"], totals);

  // A new chat has the agent summarise, forgets the session and the context size.
  pid_t agent = run.the_agent();
  Json summary = run.call("new_chat", {{"id", id}});
  EXPECT_EQ(summary, "Summary: a landing page.");
  EXPECT_TRUE(test::wait_group_gone(agent));
  EXPECT_FALSE(find_listed(run, id).contains("sessionId") &&
               !find_listed(run, id)["sessionId"].is_null());
  EXPECT_EQ(run.call("context_size", {{"id", id}}), 0);
  auto sizes = run.payloads("context-size", id);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back()["tokens"], 0);
  EXPECT_EQ(run.chat_log(id).back(),
            (Json{{"type", "morvane_new_chat"}, {"summary", "Summary: a landing page."}}));

  // The next agent starts without --resume and gets the summary ahead of the text, once.
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "go on"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 3, id));
  pid_t fresh = run.the_agent();
  auto args = test::process_args(fresh);
  EXPECT_EQ(std::find(args.begin(), args.end(), "--resume"), args.end());
  std::string body = run.model_requests().back()["body"];
  EXPECT_NE(body.find("Summary of the previous chat in this project (for context):"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(run.chats() / (id + ".summary.md")));
}

TEST_F(RealAgent, ProjectToolRuleLetsTheAgentRunMake) {
  Json script = Json::array({tool_turn("Bash", {{"command", "make --version"}, {"description", "make version"}}),
                             text_turn("Make is there.")});
  start(script);
  EXPECT_TRUE(run.call("set_allowed_tools", {{"id", id}, {"tools", Json::array({"Bash(make:*)"})}}).is_null());
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "check make"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id)) << run.proc->stderr_text();
  std::string results;
  for (const auto& line : agent_lines(run, id, "user")) results += line.dump();
  EXPECT_NE(results.find("GNU Make"), std::string::npos) << results;
  auto result = agent_lines(run, id, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["permission_denials"], Json::array());
}

// The agent starts our tool server from its configuration and its calls reach the project's page.
TEST_F(RealAgent, TheAgentMeasuresTheProjectPageThroughOurToolServer) {
  Json script = Json::array(
      {tool_turn("mcp__morvane__inspect",
                 {{"page", "index.html"},
                  {"script", "return document.title + ' has ' + document.querySelectorAll('li').length + ' items';"}}),
       text_turn("Measured.")});
  start(script);
  files::write_file_atomic(folder / "index.html",
                           "<!doctype html><title>Menu</title><ul><li>a<li>b<li>c</ul>");
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "measure the menu"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id)) << run.proc->stderr_text();
  std::string results;
  for (const auto& line : agent_lines(run, id, "user")) results += line.dump();
  EXPECT_NE(results.find("Menu has 3 items"), std::string::npos) << results;
  auto result = agent_lines(run, id, "result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0]["permission_denials"], Json::array());
}

TEST_F(RealAgent, StaleSessionIsForgottenAndTheNextMessageStartsFresh) {
  Json script = Json::array({text_turn("one"), text_turn("two")});
  start(script);
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "a"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id)) << run.proc->stderr_text();
  std::string session = find_listed(run, id)["sessionId"];
  // The agent loses its conversation (its stored sessions are deleted), then restarts.
  EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
  ASSERT_TRUE(run.wait_count("claude-exit", 1, id));
  std::filesystem::remove_all(run.home.path() / ".claude" / "projects");
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "b"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  ASSERT_TRUE(run.wait_count("claude-exit", 2, id));
  EXPECT_TRUE(find_listed(run, id)["sessionId"].is_null()) << find_listed(run, id).dump();
  // The next message starts a new conversation that works.
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "c"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 3, id));
  auto results = agent_lines(run, id, "result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2]["is_error"], false);
  EXPECT_NE(find_listed(run, id)["sessionId"], session);
}

// No agent outlives what should end it: removing its project, signing out, the program's end.
TEST_F(RealAgent, NoAgentRemainsAfterRemoveLogoutOrProgramEnd) {
  start(Json::array({text_turn("a"), text_turn("b"), text_turn("c")}));
  Json other = run.call("create_project", {{"name", "Other"}});
  std::string other_id = other["id"];

  auto running_agent = [&](const std::string& project, std::size_t turns) {
    EXPECT_TRUE(run.call("send_message", {{"id", project}, {"text", "hi"}}).is_null());
    EXPECT_TRUE(run.wait_count("turn-finished", turns, project));
    return run.agent_pids();
  };
  auto before = running_agent(id, 1);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(run.call("remove_project", {{"id", id}}).is_null());
  EXPECT_TRUE(test::wait_group_gone(before[0]));

  auto second = running_agent(other_id, 1);
  ASSERT_EQ(second.size(), 1u);
  run.call("auth_logout");
  EXPECT_TRUE(test::wait_group_gone(second[0]));

  auto third = running_agent(other_id, 2);
  ASSERT_EQ(third.size(), 1u);
  ::kill(run.proc->pid(), SIGTERM);
  EXPECT_TRUE(run.proc->wait_exit(20s));
  EXPECT_TRUE(test::wait_group_gone(third[0]));
}

// Every way an agent ends while its tool server is inside a `screenshot` of a page that never
// settles (its script never yields) leaves no browser process and no profile folder behind.
enum class ProgramWayOut { interrupt, remove_project, sign_out, program_end };

class AgentStopMidToolCall : public RealAgent, public ::testing::WithParamInterface<ProgramWayOut> {};

TEST_P(AgentStopMidToolCall, LeavesNoBrowserAndNoProfileFolder) {
  const std::filesystem::path tmp = run.home.path() / "tmp";
  std::filesystem::create_directories(tmp);
  run.start_model(Json::array({tool_turn("mcp__morvane__screenshot", {{"page", "index.html"}}),
                               text_turn("Looked.")}));
  run.start_app({"TMPDIR=" + tmp.string()});
  Json p = run.call("create_project", {{"name", "Busy"}});
  id = p["id"].get<std::string>();
  folder = p["path"].get<std::string>();
  files::write_file_atomic(folder / "index.html",
                           "<!doctype html><title>Busy</title><script>for (;;) {}</script>");

  // Browser processes started for this run (their profile folders are in its temporary folder).
  // The browser rewrites its process title once it runs, so its arguments may read as one text.
  auto browsers = [&] {
    std::vector<pid_t> out;
    for (const auto& proc : test::all_processes()) {
      if (proc.state == 'Z') continue;
      for (const auto& arg : test::process_args(proc.pid)) {
        if (arg.find("--user-data-dir=" + tmp.string()) != std::string::npos) {
          out.push_back(proc.pid);
          break;
        }
      }
    }
    return out;
  };
  auto profile_folders = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind("morvane-chrome-", 0) == 0) out.push_back(e.path());
    }
    return out;
  };

  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "look at the page"}}).is_null());
  // The tool server's browser (the program's own thumbnail browser comes and goes meanwhile).
  auto tool_server_browser = [&] {
    for (pid_t pid : browsers()) {
      for (const auto& proc : test::all_processes()) {
        if (proc.pid != pid) continue;
        auto parent = test::process_args(proc.ppid);
        if (std::find(parent.begin(), parent.end(), "--mcp") != parent.end()) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::until([&] { return tool_server_browser() && !profile_folders().empty(); }, 120s))
      << run.proc->stderr_text();
  // Well inside the call: the page has been opened and its script holds the page.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(tool_server_browser()) << run.proc->stderr_text();

  switch (GetParam()) {
    case ProgramWayOut::interrupt:
      EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
      break;
    case ProgramWayOut::remove_project:
      EXPECT_TRUE(run.call("remove_project", {{"id", id}}).is_null());
      break;
    case ProgramWayOut::sign_out:
      run.call("auth_logout");
      break;
    case ProgramWayOut::program_end:
      ::kill(run.proc->pid(), SIGTERM);
      EXPECT_TRUE(run.proc->wait_exit(20s));
      break;
  }
  EXPECT_TRUE(test::until([&] { return browsers().empty() && profile_folders().empty(); }, 15s))
      << "browsers: " << browsers().size() << ", profile folders: " << profile_folders().size();
}

INSTANTIATE_TEST_SUITE_P(WaysOut, AgentStopMidToolCall,
                         ::testing::Values(ProgramWayOut::interrupt, ProgramWayOut::remove_project,
                                           ProgramWayOut::sign_out, ProgramWayOut::program_end),
                         [](const auto& info) {
                           switch (info.param) {
                             case ProgramWayOut::interrupt: return std::string("Interrupt");
                             case ProgramWayOut::remove_project: return std::string("RemoveProject");
                             case ProgramWayOut::sign_out: return std::string("SignOut");
                             case ProgramWayOut::program_end: return std::string("ProgramEnd");
                           }
                           return std::string();
                         });

}  // namespace
