// The agent runner with the scripted fake agent program, for what the real one can't produce on
// demand: deaths mid-turn, odd and huge lines, standard error, rate-limit reports, background
// tasks, stale sessions and bursts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_run.hpp"

using namespace morvane;
using namespace std::chrono_literals;
using test::AgentRun;

namespace {

class FakeAgent : public ::testing::Test {
 protected:
  void start(const std::string& mode, std::vector<std::string> env = {}) {
    run.use_fake_agent();
    run.start_model(Json::array());
    env.push_back("FAKE_CLAUDE_AGENT=" + mode);
    run.start_app(env);
    Json p = run.call("create_project", {{"name", "Poster"}});
    id = p["id"].get<std::string>();
    folder = p["path"].get<std::string>();
  }

  void send(const std::string& text) {
    EXPECT_TRUE(run.call("send_message", {{"id", id}, {"text", text}}).is_null());
  }

  std::vector<Json> lines(const std::string& type) {
    std::vector<Json> out;
    for (const auto& p : run.payloads("claude-event", id)) {
      if (p["event"].value("type", "") == type) out.push_back(p["event"]);
    }
    return out;
  }

  AgentRun run;
  std::string id;
  std::filesystem::path folder;
};

TEST_F(FakeAgent, HugeLinesArriveWholeAndOtherLinesAreSkipped) {
  start("junk");
  send("go");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  auto assistant = lines("assistant");
  ASSERT_EQ(assistant.size(), 2u);
  EXPECT_EQ(assistant[0]["message"]["content"][0]["text"].get<std::string>().size(), 5242880u);
  for (const auto& p : run.payloads("claude-event", id)) EXPECT_TRUE(p["event"].is_object());
  // The log keeps the huge text too (only tool texts are shortened).
  auto log = run.chat_log(id);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1]["message"]["content"][0]["text"].get<std::string>().size(), 5242880u);
}

TEST_F(FakeAgent, StandardErrorLinesArePublished) {
  start("stderr");
  send("go");
  ASSERT_TRUE(run.wait_count("claude-stderr", 2, id));
  auto err = run.payloads("claude-stderr", id);
  EXPECT_EQ(err[0]["line"], "warning: first");
  EXPECT_EQ(err[1]["line"], "second \xef\xbf\xbd line");
  EXPECT_TRUE(run.proc->wait_for_stderr("[claude " + id + "] warning: first\n", 5s));
}

TEST_F(FakeAgent, DeathMidTurnEndsTheAgentAndTheNextMessageStartsAnother) {
  start("die", {"FAKE_CLAUDE_ONCE=" + (run.home.path() / "died").string()});
  send("go");
  ASSERT_TRUE(run.wait_count("claude-exit", 1, id));
  EXPECT_EQ(lines("assistant").size(), 1u);
  EXPECT_TRUE(run.payloads("turn-finished", id).empty());
  EXPECT_EQ(run.call("is_busy", {{"id", id}}), false);
  send("again");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  EXPECT_EQ(lines("result").size(), 1u);
}

TEST_F(FakeAgent, RateLimitReportsReachTheUsageStore) {
  start("ratelimit");
  send("go");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  auto usage = run.payloads("usage");
  ASSERT_EQ(usage.size(), 1u);
  Json stored = run.call("usage");
  EXPECT_EQ(stored["unifiedWindows"]["five_hour"]["utilization"], 0.25);
  EXPECT_TRUE(stored["at"].is_number_unsigned());
  // The cost record follows the result line, and both are logged.
  auto log = run.chat_log(id);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2]["type"], "result");
  EXPECT_EQ(log.back()["type"], "morvane_cost");
  EXPECT_EQ(log.back()["tokens"], 120);
  EXPECT_EQ(run.call("context_size", {{"id", id}}), 120);
}

TEST_F(FakeAgent, BackgroundWorkKeepsTheProjectBusyUntilTheAgentsOwnTurnEnds) {
  start("background");
  send("start the background work");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  EXPECT_EQ(run.call("is_busy", {{"id", id}}), true);
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  auto started = run.payloads("turn-started", id);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["automatic"], true);
  EXPECT_EQ(run.call("is_busy", {{"id", id}}), false);
}

// A turn that ends with background work still running is not checked then; its pages are
// checked after the agent's own turn that ends the work, although that turn changed nothing.
TEST_F(FakeAgent, PagesOfATurnWithBackgroundWorkAreCheckedWhenTheWorkEnds) {
  start("background", {"FAKE_CLAUDE_WRITE=index.html"});
  send("start the background work");
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  auto finished = run.payloads("turn-finished", id);
  EXPECT_TRUE(finished[0]["commit"].is_string()) << finished[0].dump();
  EXPECT_TRUE(finished[1]["commit"].is_null()) << finished[1].dump();
  auto checks = [&] {
    std::vector<Json> out;
    for (const Json& line : lines("morvane_check")) {
      if (line.value("status", "") == "checking") out.push_back(line);
    }
    return out;
  };
  auto until = std::chrono::steady_clock::now() + 30s;
  while (checks().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  auto started = checks();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["pages"], Json::array({"index.html"}));
}

TEST_F(FakeAgent, ReviewIsSentAsAnAutomaticTurnAndLabelsTheCommit) {
  start("plain", {"FAKE_CLAUDE_WRITE=turn.txt"});
  auto refused = run.call_raw("apply_review", {{"id", id}, {"message", " [Automatic check] x"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "not a review");
  EXPECT_TRUE(run.call("apply_review", {{"id", id}, {"message", "[Automatic check] Fix the hero."}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  auto started = run.payloads("turn-started", id);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (Json{{"projectId", id}, {"automatic", true}}));
  bool applied = false;
  for (const auto& r : run.chat_log(id)) applied = applied || r["type"] == "morvane_review_applied";
  EXPECT_TRUE(applied);
  auto subject = test::run_program({"git", "-C", folder.string(), "log", "-1", "--format=%s"});
  EXPECT_EQ(subject.out, "Fix issues from the automatic check\n");
}

TEST_F(FakeAgent, StaleSessionIsClearedSoTheNextStartIsFresh) {
  start("stale");
  send("first");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
  ASSERT_TRUE(run.wait_count("claude-exit", 1, id));
  // The next agent resumes the stored session, which it no longer has: it reports that and ends
  // before it reads the message. Either the message was already in its pipe (it is lost with the
  // agent, and the agent's end is announced), or the agent had ended before the message was
  // written, and the message went to a fresh agent at once; both forget the session.
  send("second");
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  send("third");
  auto answered_fresh = [&] {
    auto results = lines("result");
    return results.size() >= 3 && results.back()["is_error"] == false;
  };
  ASSERT_TRUE(test::until(answered_fresh, 90s));
  auto results = lines("result");
  EXPECT_EQ(results[1]["is_error"], true);
  EXPECT_EQ(results[1]["errors"][0], "No conversation found with session ID: " + results[0]["session_id"].get<std::string>());
  EXPECT_NE(results.back()["session_id"], results[0]["session_id"]);
}

TEST_F(FakeAgent, BurstOfTenThousandLinesIsKeptWhole) {
  start("burst");
  send("go");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id, 120s));
  std::size_t assistant = 0;
  for (const auto& r : run.chat_log(id)) assistant += r["type"] == "assistant";
  EXPECT_EQ(assistant, 10001u);
}

}  // namespace

namespace {

// A SIGTERM to the program, headless or showing its window, stops its agents with everything
// they started: the fake agent's `sleep` outlives a plain death of the program (only the agent
// itself dies with its starter), so it is gone in time only when the program ended its agents
// itself.
class FakeAgentSignal : public FakeAgent, public ::testing::WithParamInterface<bool> {};

TEST_P(FakeAgentSignal, TerminationSignalStopsTheAgentsAndWhatTheyStarted) {
  const bool window = GetParam();
  std::vector<std::string> env;
  if (window) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display for the window";
    env.push_back(std::string("DISPLAY=") + display);
  }
  start("hang", env);
  send("go");
  pid_t agent = run.the_agent();
  ASSERT_GT(agent, 0);
  for (int i = 0; i < 200 && test::live_in_group(agent) < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GE(test::live_in_group(agent), 2) << "the agent's sleep did not start";
  ::kill(run.proc->pid(), SIGTERM);
  EXPECT_EQ(run.proc->wait_exit(20s).value_or(-99), 0) << run.proc->stderr_text();
  EXPECT_TRUE(test::wait_group_gone(agent, 5s));
}

INSTANTIATE_TEST_SUITE_P(Modes, FakeAgentSignal, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Window" : "Headless"; });

}  // namespace

namespace {

// A turn whose commit fails is not shown as a turn with nothing to commit: `turn-finished` carries
// the failure beside the null commit, and it is reported on standard error. The next turn, once
// the folder can be committed again, commits as usual.
TEST_F(FakeAgent, FailedTurnCommitIsReportedAsAFailure) {
  start("plain", {"FAKE_CLAUDE_WRITE=turn.txt"});
  std::filesystem::path lock = folder / ".git" / "index.lock";
  ASSERT_TRUE(std::filesystem::is_directory(folder / ".git"));
  files::write_file_atomic(lock, "");
  send("go");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id));
  auto finished = run.payloads("turn-finished", id);
  EXPECT_TRUE(finished[0]["commit"].is_null());
  ASSERT_TRUE(finished[0].contains("commitError")) << finished[0].dump();
  EXPECT_EQ(finished[0]["commitError"].get<std::string>().rfind("couldn't save this version: ", 0), 0u)
      << finished[0].dump();
  EXPECT_TRUE(run.proc->wait_for_stderr("[morvane] couldn't commit the turn of project " + id + ": ", 5s))
      << run.proc->stderr_text();
  // The chat says so with the cause, and keeps saying so when the project is opened again.
  Json note = {{"type", "morvane_meta"}, {"text", finished[0]["commitError"]}};
  auto log = run.chat_log(id);
  EXPECT_NE(std::find(log.begin(), log.end(), note), log.end()) << note.dump();
  std::filesystem::remove(lock);
  send("again");
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  finished = run.payloads("turn-finished", id);
  EXPECT_TRUE(finished[1]["commit"].is_string()) << finished[1].dump();
  EXPECT_FALSE(finished[1].contains("commitError"));
}

}  // namespace

namespace {

// An agent that kills the tool server it started outright when it gets SIGTERM, while that tool
// server is inside a tool call: after `interrupt`, and when the program itself ends, the tool
// server still gets to tear down (its browser ends and its profile folder goes) and nothing of it
// stays behind, not even as a zombie under the program. An agent that kills its tool server
// without being asked (it crashed, or gave up) leaves the browser's folder to the program, which
// removes it once the agent's group has ended.
enum class WayOut { interrupt, program_end, agent_kills_its_server };

class FakeAgentMidToolCall : public FakeAgent {
 protected:
  void stop_mid_tool_call(WayOut way) {
    const bool program_end = way == WayOut::program_end;
    const std::filesystem::path tmp = run.home.path() / "tmp";
    std::filesystem::create_directories(tmp);
    start("tool", {"TMPDIR=" + tmp.string()});
    files::write_file_atomic(folder / "index.html", "<!doctype html><title>Busy</title><p>busy</p>");
    auto profile_folders = [&] {
      std::vector<std::string> out;
      for (const auto& e : std::filesystem::directory_iterator(tmp)) {
        if (e.path().filename().string().rfind("morvane-chrome-", 0) == 0) out.push_back(e.path());
      }
      return out;
    };
    // The tool server's pid, as the fake wrote it down once the call was sent after its own:
    // "{agent} tool server {server}".
    auto logged_pid = [&](bool server) -> pid_t {
      std::string log = files::read_file(run.fake_log()).value_or("");
      auto at = log.find(" tool server ");
      if (at == std::string::npos) return 0;
      if (server) return std::stoi(log.substr(at + 13));
      auto line = log.rfind('\n', at);
      return std::stoi(log.substr(line == std::string::npos ? 0 : line + 1));
    };
    auto tool_server = [&] { return logged_pid(true); };
    // Every process below the program, zombies included.
    auto descendants = [&] {
      std::vector<test::ProcInfo> all = test::all_processes(), out;
      std::set<pid_t> below = {run.proc->pid()};
      for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all) {
          if (below.count(p.ppid) && !below.count(p.pid)) {
            below.insert(p.pid);
            out.push_back(p);
            grew = true;
          }
        }
      }
      return out;
    };
    send("look at the page");
    ASSERT_TRUE(test::until([&] { return tool_server() > 0 && !profile_folders().empty(); }, 120s))
        << run.proc->stderr_text();
    const pid_t server = tool_server();
    // The page is open and the script waits: the tool server's browser has a page of its own.
    ASSERT_TRUE(test::until([&] {
      for (const auto& p : descendants()) {
        for (const auto& arg : test::process_args(p.pid))
          if (arg.find("--type=renderer") != std::string::npos) return true;
      }
      return false;
    }, 60s));

    if (program_end) {
      ::kill(run.proc->pid(), SIGTERM);
      EXPECT_EQ(run.proc->wait_exit(20s).value_or(-99), 0) << run.proc->stderr_text();
    } else if (way == WayOut::agent_kills_its_server) {
      const pid_t agent = logged_pid(false);
      ASSERT_GT(agent, 0);
      ASSERT_EQ(::kill(agent, SIGUSR1), 0);
    } else {
      EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
    }
    EXPECT_TRUE(test::until([&] { return profile_folders().empty(); }, 15s))
        << "profile folders, with the process that made each: " << [&] {
             std::string o;
             for (const auto& f : profile_folders()) {
               const auto owner = files::read_file(std::filesystem::path(f) / "morvane-owner");
               o += "\n" + f + " " + owner.value_or("?");
             }
             return o + "(the program is " + std::to_string(run.proc->pid()) + ", its agent's tool server " +
                    std::to_string(tool_server()) + ")";
           }();
    // Gone and reaped: not running, and no zombie left of it.
    EXPECT_TRUE(test::until([&] { return !std::filesystem::exists("/proc/" + std::to_string(server)); }, 15s))
        << "the tool server " << server << " is still there";
    if (program_end) return;
    EXPECT_TRUE(test::until([&] {
      auto below = descendants();
      return std::none_of(below.begin(), below.end(), [](const auto& p) { return p.state == 'Z'; });
    }, 15s)) << "a zombie stays under the program";
  }
};

TEST_F(FakeAgentMidToolCall, InterruptLeavesNoToolServerNoZombieAndNoProfileFolder) {
  stop_mid_tool_call(WayOut::interrupt);
}

TEST_F(FakeAgentMidToolCall, ProgramEndLeavesNoToolServerAndNoProfileFolder) {
  stop_mid_tool_call(WayOut::program_end);
}

TEST_F(FakeAgentMidToolCall, AServerItsAgentKilledLeavesNoProfileFolder) {
  stop_mid_tool_call(WayOut::agent_kills_its_server);
}

// The guides folder as an agent start finds it: a named pipe at a guide's name and a guide
// hard-linked to a file of the user's elsewhere; later the folder itself a link to another one.
// The start waits on none of them and holds up no other project; each guide is placed as a new
// file of the guides folder, so nothing is written through a link.
TEST_F(FakeAgent, GuidesNeverWaitOnPipesNorWriteThroughLinks) {
  start("plain");
  const std::string other = run.call("create_project", {{"name", "Other"}})["id"].get<std::string>();
  const std::filesystem::path guides = run.data_dir() / "harness" / "guides";
  const std::filesystem::path notes = run.home.path() / "my-notes.md";
  std::filesystem::create_directories(guides);
  ASSERT_EQ(::mkfifo((guides / "web.md").c_str(), 0644), 0);
  files::write_file_atomic(notes, "my own notes");
  std::filesystem::create_hard_link(notes, guides / "decks.md");
  // Short limits: on a start that waits, the answers never come.
  auto quick = [&](const std::string& cmd, const Json& args) {
    return run.ProgramRun::call(cmd, args.dump(),
                                {"x-morvane-token: " + test::kAgentToken, "content-type: application/json"},
                                20s);
  };

  auto sent = quick("send_message", {{"id", id}, {"text", "go"}});
  EXPECT_EQ(sent.status, 200) << sent.body;
  auto busy = quick("is_busy", {{"id", other}});
  EXPECT_EQ(busy.status, 200) << busy.body;
  EXPECT_EQ(busy.body, "false");
  ASSERT_TRUE(run.wait_count("turn-finished", 1, id, 30s));
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(guides / "web.md")));
  EXPECT_GT(std::filesystem::file_size(guides / "web.md"), 0u);
  EXPECT_EQ(files::read_file(notes), "my own notes");
  EXPECT_EQ(std::filesystem::hard_link_count(notes), 1u);

  const std::filesystem::path elsewhere = run.home.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::remove_all(guides);
  std::filesystem::create_directory_symlink(elsewhere, guides);
  sent = quick("send_message", {{"id", other}, {"text", "go"}});
  EXPECT_EQ(sent.status, 200) << sent.body;
  ASSERT_TRUE(run.wait_count("turn-finished", 1, other, 30s));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(guides)));
  EXPECT_TRUE(std::filesystem::is_regular_file(guides / "writing" / "en.yaml"));
}

}  // namespace

namespace {

// A FIFO (or a link) standing at a project's chat log is never written: the message is sent and
// answered, the turn runs, and the program keeps answering, however much the chat would write.
TEST_F(FakeAgent, AChatLogThatIsNoFileNeverHoldsTheProgram) {
  start("plain");
  const std::filesystem::path outside = run.home.path() / "outside.jsonl";
  files::write_file_atomic(outside, "");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link", [&](const std::filesystem::path& p) { std::filesystem::create_symlink(outside, p); }},
  };
  auto quick = [&](const std::string& cmd, const Json& args) {
    return run.ProgramRun::call(cmd, args.dump(),
                                {"x-morvane-token: " + test::kAgentToken, "content-type: application/json"},
                                20s);
  };
  int turns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(run.chats());
    const std::filesystem::path log = run.chats() / (id + ".jsonl");
    std::filesystem::remove(log);
    c.place(log);
    // More than a pipe's buffer holds, so a write into the FIFO would wait for good.
    auto sent = quick("send_message", {{"id", id}, {"text", std::string(100 * 1024, 'w')}});
    EXPECT_EQ(sent.status, 200) << sent.body;
    ASSERT_TRUE(run.wait_count("turn-finished", ++turns, id, 30s));
    auto busy = quick("is_busy", {{"id", id}});
    EXPECT_EQ(busy.status, 200) << busy.body;
    EXPECT_EQ(busy.body, "false");
    EXPECT_EQ(std::filesystem::symlink_status(log).type(),
              c.name == std::string("a FIFO") ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
  }
  EXPECT_EQ(files::read_file(outside), "");
}

}  // namespace
