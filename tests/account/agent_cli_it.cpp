// The agent program's sign-in, status, sign-out, update, usage probe and tool status, against the
// scripted fake agent program installed at $HOME/.local/bin/claude.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "account/agent_cli.hpp"
#include "account/tools.hpp"
#include "account/program_location.hpp"
#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render/install.hpp"
#include "support/support.hpp"

namespace morvane::account {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Guards cli_events, which the emitter fills while the test thread reads and clears it.
std::mutex cli_events_mu;
std::vector<std::pair<std::string, Json>> cli_events;

// Returns a copy and leaves the list as it is, so each call sees all events since SetUp.
std::vector<std::pair<std::string, Json>> take_events() {
  std::lock_guard l(cli_events_mu);
  return cli_events;
}

// Tests the condition every 10 ms until the limit passes. The last call after the loop counts a
// condition that came true during the final sleep, and makes a limit of zero still test once.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Runs the account functions against a fake program in a home folder shared by the suite. The fake
// writes its starts to a log, and environment variables choose its behaviour. Each test gets its
// own log, sign-in slot and stop counter.
class AgentCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::start_runtime(2);
    home_ = &morvane::test::lasting_temp_dir("morvane-agent-home-");
    ::setenv("HOME", home_->path().c_str(), 1);
    // Only the fake in the test home is an agent program: one installed elsewhere on the
    // machine stays out of the look-up (ProbeWithoutTheProgram moves the fake away).
    ::setenv("PATH", test::path_without("claude").c_str(), 1);
    fs::create_directories(home_->path() / ".local" / "bin");
    fs::copy_file(std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/fake_claude.sh",
                  home_->path() / ".local" / "bin" / "claude");
    // Collects published events in cli_events, where the tests look for them.
    events::set_window_emitter([](const std::string& name, const Json& payload) {
      std::lock_guard l(cli_events_mu);
      cli_events.emplace_back(name, payload);
    });
  }
  void SetUp() override {
    log_ = home_->path() / ("log-" + std::to_string(++runs_));
    ::setenv("FAKE_CLAUDE_LOG", log_.c_str(), 1);
    // The environment belongs to the process, so switches set by an earlier test would still steer
    // the fake here.
    for (auto v : {"FAKE_CLAUDE_STATUS", "FAKE_CLAUDE_STATUS_EXIT", "FAKE_CLAUDE_VERSION",
                   "FAKE_CLAUDE_UPDATE", "FAKE_CLAUDE_TWO_REPORTS", "FAKE_CLAUDE_HANG"})
      ::unsetenv(v);
    std::lock_guard l(cli_events_mu);
    cli_events.clear();
  }
  // A log that does not exist yet gives an empty list, so a test can poll this before the fake has
  // started.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A process that has ended but was not waited for still has its /proc entry, so this also checks
  // that the child was reaped.
  static bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
  // The index counts log lines, and a submitted code adds a line of its own. stoi stops at the
  // first space, so "4711 /x [auth]" gives 4711; a missing line throws.
  pid_t pid_of_run(size_t i) const { return std::stoi(log_lines().at(i)); }

  static files::TempDir* home_;
  static int runs_;
  fs::path log_;
  std::shared_ptr<SignInSlot> slot_ = std::make_shared<SignInSlot>();
  int stops_ = 0;
  // Makes a stop callback that counts its calls. The coroutine reaches the fixture through the
  // closure, so the closure must live until the coroutine ends.
  StopAgents stop() {
    return [this]() -> asio::awaitable<void> {
      ++stops_;
      co_return;
    };
  }
};
files::TempDir* AgentCli::home_ = nullptr;
int AgentCli::runs_ = 0;

TEST_F(AgentCli, LooksTheProgramUpInLocalBin) {
  const auto& lookup = account::resolve_agent_executable();
  EXPECT_EQ(lookup.program, home_->path() / ".local" / "bin" / "claude");
  auto bin = (home_->path() / ".local" / "bin").string();
  // The program's folder comes last in the child's PATH, or is all of it.
  EXPECT_TRUE(lookup.child_path.ends_with(":" + bin) || lookup.child_path == bin) << lookup.child_path;
  // An empty entry in PATH means the current folder, so none may slip in when the parts are
  // joined.
  EXPECT_EQ(lookup.child_path.find("::"), std::string::npos);
}

TEST_F(AgentCli, SignInReportsProgressAndSucceedsWithTheCode) {
  // Returns while the sign-in is still running; progress and result arrive as events, so the test
  // polls for them.
  core::block_on(auth_login(slot_, false, stop()));
  ASSERT_TRUE(eventually([&] {
    auto ev = take_events();
    return !ev.empty() && ev.back().second["waitingForCode"] == true;
  }));
  auto ev = take_events();
  EXPECT_GE(ev.size(), 3u);  // one per chunk
  for (auto& e : ev) EXPECT_EQ(e.first, "auth-progress");
  EXPECT_EQ(ev.back().second["url"], "https://claude.ai/oauth/authorize?a=1&b=2&c=3");
  // The first output comes before the prompt, so the flag has to change from false to true along
  // the way.
  EXPECT_EQ(ev.front().second["waitingForCode"], false);
  // The blanks and the newline around the code must be trimmed, which the logged "code
  // [good-code]" below confirms.
  core::block_on(auth_submit_code(slot_, "  good-code \n"));
  ASSERT_TRUE(eventually([&] { return take_events().back().first == "auth-finished"; }));
  EXPECT_EQ(json::compact(take_events().back().second), R"({"ok":true,"message":""})");
  // The agents are stopped once after a successful sign-in; the failing and cancelled sign-ins
  // below expect 0.
  EXPECT_EQ(stops_, 1);
  auto lines = log_lines();
  EXPECT_NE(lines.at(0).find(" [auth] [login] [--claudeai]"), std::string::npos);
  EXPECT_EQ(lines.at(1), "code [good-code]");
  EXPECT_TRUE(eventually([&] { return gone(pid_of_run(0)); }));
  EXPECT_EQ(error_text(std::make_exception_ptr(Error("x"))), "x");
  try {
    // The finished sign-in has left the slot, so a late code is refused.
    core::block_on(auth_submit_code(slot_, "late"));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "no sign-in in progress");
  }
}

TEST_F(AgentCli, AFailedSignInReportsItsOutput) {
  core::block_on(auth_login(slot_, true, stop()));
  ASSERT_TRUE(eventually([&] {
    auto ev = take_events();
    return !ev.empty() && ev.back().second["waitingForCode"] == true;
  }));
  core::block_on(auth_submit_code(slot_, "bad"));
  ASSERT_TRUE(eventually([&] { return take_events().back().first == "auth-finished"; }));
  auto done = take_events().back().second;
  EXPECT_EQ(done["ok"], false);
  std::string message = done["message"];
  // The message holds the program's output from its first line to the error, with the prompt in
  // between.
  EXPECT_EQ(message.rfind("Opening the browser.", 0), 0u);
  EXPECT_TRUE(message.ends_with("Paste code here if prompted > \nInvalid code")) << message;
  EXPECT_EQ(stops_, 0);
  // The second argument of auth_login was true here, which selects --console in place of
  // --claudeai.
  EXPECT_NE(log_lines().at(0).find("[--console]"), std::string::npos);
}

TEST_F(AgentCli, CancelAndReplaceLeaveNoProcessBehind) {
  core::block_on(auth_login(slot_, false, stop()));
  // Waits until the first process has logged its id; otherwise the check that it is gone would
  // have no id to look for.
  ASSERT_TRUE(eventually([&] { return log_lines().size() >= 1; }));
  core::block_on(auth_login(slot_, false, stop()));  // replaces the first
  ASSERT_TRUE(eventually([&] { return log_lines().size() >= 2; }));
  EXPECT_TRUE(eventually([&] { return gone(pid_of_run(0)); }));
  // The replaced sign-in must report its end too, so one finished event is due before the cancel
  // and a second after it.
  ASSERT_TRUE(eventually([&] {
    int finished = 0;
    for (auto& e : take_events()) finished += e.first == "auth-finished";
    return finished == 1;
  }));
  core::block_on(auth_cancel(slot_));
  EXPECT_TRUE(eventually([&] { return gone(pid_of_run(1)); }));
  ASSERT_TRUE(eventually([&] {
    int finished = 0;
    for (auto& e : take_events()) finished += e.first == "auth-finished";
    return finished == 2;
  }));
  for (auto& e : take_events()) {
    if (e.first == "auth-finished") EXPECT_EQ(e.second["ok"], false);
  }
  EXPECT_FALSE(slot_->current.has_value());
  core::block_on(auth_cancel(slot_));  // nothing running: nothing happens
  // Leaves time for a stray third event before the count is taken again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int finished = 0;
  for (auto& e : take_events()) finished += e.first == "auth-finished";
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(stops_, 0);
}

TEST_F(AgentCli, StatusAnswers) {
  struct Case {
    std::optional<std::string> status;
    std::string exit;
    std::string expected;
  };
  // The second case shows that valid JSON counts even with exit code 1 and that unknown fields are
  // kept. Empty or unreadable output means signed out, even with exit code 0.
  std::vector<Case> cases = {
      {std::nullopt, "0", R"({"loggedIn":true,"email":"ada@example.com"})"},
      {R"({"loggedIn": false, "x": [1]} )", "1", R"({"loggedIn":false,"x":[1]})"},
      {"", "0", R"({"loggedIn":false})"},
      {"not json", "0", R"({"loggedIn":false})"},
  };
  for (const auto& c : cases) {
    // The case without a status must stay first: once set, the variable keeps its value for the
    // rest of the test.
    if (c.status) ::setenv("FAKE_CLAUDE_STATUS", c.status->c_str(), 1);
    ::setenv("FAKE_CLAUDE_STATUS_EXIT", c.exit.c_str(), 1);
    EXPECT_EQ(json::compact(core::block_on(auth_status())), c.expected);
  }
  EXPECT_NE(log_lines().at(0).find(" [auth] [status] [--json]"), std::string::npos);
}

TEST_F(AgentCli, LogoutStopsAgentsAndUpdateAnswersTheReport) {
  core::block_on(auth_logout(stop()));
  EXPECT_EQ(stops_, 1);
  EXPECT_NE(log_lines().at(0).find(" [auth] [logout]"), std::string::npos);
  // The report comes back without a trailing newline, and a silent update gives an empty string.
  EXPECT_EQ(core::block_on(claude_update()), "Current version: 2.1.7\nUp to date");
  ::setenv("FAKE_CLAUDE_UPDATE", "quiet", 1);
  EXPECT_EQ(core::block_on(claude_update()), "");
}

TEST_F(AgentCli, UsageProbePublishesEachReport) {
  files::TempDir data;
  std::vector<Json> observed;
  // The observer sees each report and answers with the name and payload of the event to publish.
  auto observe = [&](const Json& ev) -> std::optional<std::pair<std::string, Json>> {
    observed.push_back(ev);
    return std::make_pair(std::string("usage"), ev["rate_limit_info"]);
  };
  ::setenv("FAKE_CLAUDE_TWO_REPORTS", "1", 1);
  core::block_on(run_usage_probe(data.path(), observe));
  // The probe has handed over both reports by the time it returns, so no polling is needed.
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[0]["rate_limit_info"]["status"], "allowed");
  auto ev = take_events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].first, "usage");
  EXPECT_EQ(ev[1].second["status"], "allowed_warning");
  auto line = log_lines().at(0);
  EXPECT_NE(line.find(" " + (data.path() / "probe").string() + " "), std::string::npos) << line;
  // Each argument is logged in brackets, so "[]" stands for an empty argument that must really be
  // passed.
  EXPECT_NE(line.find("[-p] [Reply with only: ok] [--model] [haiku] [--output-format] [stream-json] "
                      "[--verbose] [--max-turns] [1] [--no-session-persistence] [--tools] [] "
                      "[--strict-mcp-config] [--mcp-config] [{\"mcpServers\":{}}] "
                      "[--disable-slash-commands] [--setting-sources] [] [--system-prompt] "
                      "[Reply briefly.]"),
            std::string::npos)
      << line;
}

TEST_F(AgentCli, AnAbandonedOrOverlongProbeEndsItsProcess) {
  files::TempDir data;
  ::setenv("FAKE_CLAUDE_HANG", "1", 1);
  // The probe and its cancellation take turns on one strand, as a task and its canceller do.
  asio::cancellation_signal signal;
  auto strand = asio::make_strand(core::io());
  auto fut = asio::co_spawn(strand, run_usage_probe(data.path(), nullptr),
                            asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // The cancellation has to hit a running process, so the test waits for its log line first.
  ASSERT_TRUE(eventually([&] { return !log_lines().empty(); }));
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  // The future is waited for but not read, as reading it would rethrow an exception the cancelled
  // probe ended with.
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(eventually([&] { return gone(pid_of_run(0)); }));

  // The time limit ends a run that does not finish; the reports so far count.
  int reports = 0;
  core::block_on(run_usage_probe(
      data.path(),
      [&](const Json&) -> std::optional<std::pair<std::string, Json>> {
        ++reports;
        return std::nullopt;
      },
      std::chrono::seconds(1)));
  // The fake gives one report before it hangs, and the time limit must not lose it.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(eventually([&] { return gone(pid_of_run(1)); }));
}

TEST_F(AgentCli, ProbeWithoutTheProgram) {
  files::TempDir data;
  fs::path bin = home_->path() / ".local" / "bin" / "claude";
  // The home folder is shared by the suite, so the program must be moved back at the end. The
  // checks in between are non-fatal, so a failed one does not skip that step.
  fs::rename(bin, bin.string() + ".away");
  try {
    core::block_on(run_usage_probe(data.path(), nullptr));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e).rfind("couldn't start claude: ", 0), 0u) << error_text(e);
  }
  // The probe folder is made before the start is attempted, so it exists even though the start
  // failed.
  EXPECT_TRUE(fs::is_directory(data.path() / "probe"));
  // Unlike the probe and the sign-in, the status does not throw when the program cannot start; it
  // answers signed out with an error text.
  auto status = core::block_on(auth_status());
  EXPECT_EQ(status["loggedIn"], false);
  EXPECT_EQ(status["error"].get<std::string>().rfind("Could not run the Claude CLI: ", 0), 0u);
  try {
    core::block_on(auth_login(slot_, false, stop()));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e).rfind("could not start the Claude CLI: ", 0), 0u);
  }
  auto tools = core::block_on(tools_status(bin, "/usr/bin"));
  EXPECT_EQ(tools[0]["installed"], false);
  EXPECT_TRUE(tools[0]["version"].is_null());
  EXPECT_TRUE(tools[0]["path"].is_null());
  fs::rename(bin.string() + ".away", bin);
  // No process may have run in this test, so the log was never written.
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AgentCli, ToolStatusVersions) {
  fs::path bin = home_->path() / ".local" / "bin" / "claude";
  struct Case {
    std::string mode;
    Json version;
  };
  // The version is the program's whole line and may come from its error output. An empty answer
  // stays an empty string, while a failed run gives null; the tool counts as installed in all four
  // cases.
  for (const auto& c : std::vector<Case>{{"plain", "2.1.7 (Claude Code)"},
                                         {"stderr", "3.0.0"},
                                         {"empty", ""},
                                         {"fail", Json()}}) {
    ::setenv("FAKE_CLAUDE_VERSION", c.mode.c_str(), 1);
    auto tools = core::block_on(tools_status(bin, "/usr/bin:/bin"));
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]["id"], "claude");
    EXPECT_EQ(tools[0]["installed"], true);
    EXPECT_EQ(tools[0]["version"], c.version) << c.mode;
    EXPECT_EQ(tools[0]["path"], bin.string());
    EXPECT_EQ(tools[1]["id"], "renderer");
    EXPECT_EQ(tools[1]["required"], true);
    EXPECT_EQ(tools[1]["canInstall"], true);
  }
  // A folder at the path is no program.
  auto folder = core::block_on(tools_status(home_->path(), "/usr/bin"));
  EXPECT_EQ(folder[0]["installed"], false);
}

// The renderer record names the engine that was found: the program's own download, or the
// system's headless shell or chromium, each with its path.
TEST_F(AgentCli, ToolStatusNamesTheRendererThatWasFound) {
  fs::path bin = home_->path() / ".local" / "bin" / "claude";
  files::TempDir cache("morvane-renderer-");
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  // Copied into a string, because the pointer from getenv may become invalid when the variable is
  // set below.
  std::optional<std::string> kept_cache = old_cache ? std::optional<std::string>(old_cache) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  struct Case {
    std::string system_path;
    std::string label;
  };
  for (const auto& c : std::vector<Case>{
           {"/usr/lib/chromium/chromium-headless-shell", "Chromium headless shell (from the system)"},
           {"/usr/bin/chromium-headless-shell", "Chromium headless shell (from the system)"},
           {"/usr/lib/chromium/chromium", "Chromium (from the system)"},
           {"/usr/bin/chromium", "Chromium (from the system)"}}) {
    // Just the entry matching this machine's renderer is checked; the others are passed over. The
    // assertion after the loop keeps the test from succeeding on a machine without a renderer.
    if (render::find_system_renderer() != fs::path(c.system_path)) continue;  // this machine's
    auto tools = core::block_on(tools_status(bin, "/usr/bin:/bin"));
    EXPECT_EQ(tools[1]["installed"], true);
    EXPECT_EQ(tools[1]["version"], c.label);
    EXPECT_EQ(tools[1]["path"], c.system_path);
  }
  ASSERT_TRUE(render::find_system_renderer()) << "the tests need the system's chromium";
  // The program's own download comes first.
  fs::path own = render::renderer_dir() / "build-1" / "chrome-headless-shell";
  fs::create_directories(own.parent_path());
  // An empty file is enough, since the look-up goes by the path.
  files::write_file_atomic(own, "");
  auto tools = core::block_on(tools_status(bin, "/usr/bin:/bin"));
  EXPECT_EQ(tools[1]["version"], "Chrome for Testing (installed by Morvane)");
  EXPECT_EQ(tools[1]["path"], own.string());
  // Restored by hand, as SetUp does not reset this variable for later tests.
  if (kept_cache) ::setenv("XDG_CACHE_HOME", kept_cache->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(AgentCli, InstallerOutputBecomesProgressLines) {
  files::TempDir dir;
  auto script = dir.path() / "installer.sh";
  // Writes three lines to standard output, the second one empty, and three to standard error, the
  // middle one just spaces. The first argument sets the exit code, with 0 as the default.
  files::write_file_atomic(script,
                           "echo first\necho\necho \"third $NONINTERACTIVE\"\n"
                           "printf 'warning one\\n   \\n  final error\\n' >&2\nexit ${1:-0}\n");
  core::block_on(run_installer({"bash", script.string(), "0"}, "/usr/bin:/bin", "claude"));
  auto ev = take_events();
  // Five events come from six lines: the empty output line is kept, but the blank error line is
  // dropped. Leading spaces stay, as in "  final error".
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(json::compact(ev[0].second), R"({"tool":"claude","line":"first"})");
  EXPECT_EQ(ev[1].second["line"], "");
  // The 1 shows that the installer runs with NONINTERACTIVE set to that value.
  EXPECT_EQ(ev[2].second["line"], "third 1");
  EXPECT_EQ(ev[3].second["line"], "warning one");
  EXPECT_EQ(ev[4].second["line"], "  final error");
  try {
    core::block_on(run_installer({"bash", script.string(), "1"}, "/usr/bin:/bin", "claude"));
    ADD_FAILURE();
  } catch (const Error& e) {
    // The last error line that is not blank becomes the cause, with its leading spaces.
    EXPECT_EQ(error_text(e), "install failed:   final error");
  }
  // Names must match exactly: a different case, an empty name and an unlisted tool are all
  // refused.
  for (auto id : {"Claude", "", "chrome"}) {
    try {
      core::block_on(tool_install(id, "/usr/bin:/bin"));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), std::string("unknown tool ") + id);
    }
  }
  try {
    // The folder passed as the PATH holds just the installer script, so npm must be looked up
    // there and not in the test's own environment.
    core::block_on(tool_install("claude", dir.path().string()));  // no npm on that PATH
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e).rfind("install failed: npm is not installed", 0), 0u);
  }
}

}  // namespace
}  // namespace morvane::account
