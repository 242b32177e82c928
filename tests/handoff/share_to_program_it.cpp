// `share_to` through the real program's web bridge, with the services' loopback fakes and the keys
// in the real Secret Service: what the command checks before a body runs, and what it keeps after
// a publish.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/credentials.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/keyring_lock.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "handoff-token-0123456789";

struct Answer {
  int status = 0;
  std::string body;
  Json json() const { return json::parse(body).value_or(Json("<not json>")); }
};

class ShareToCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::hold_keyring_lock();
    core::start_runtime(2);
    fake_ = new test::FakeServices();
    test::use_fake_endpoints(*fake_);
  }
  static void TearDownTestSuite() { core::block_on(account::delete_secret("netlify")); }
  void SetUp() override {
    fake_->reset();
    core::block_on(account::set_secret("netlify", "good-netlify-token"));
    run.start({"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true);
  }
  Answer call(const std::string& cmd, const Json& args) {
    auto r = test::run_program({"curl", "-sS", "-m", "60", "-X", "POST", "-H", "x-morvane-token: " + kToken,
                                "-H", "Content-Type: application/json", "--data-binary", json::compact(args),
                                "-w", "\n%{http_code}",
                                "http://127.0.0.1:" + std::to_string(run.port) + "/__morvane/call/" + cmd});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Answer a;
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::stoi(r.out.substr(nl + 1));
    a.body = r.out.substr(0, nl);
    return a;
  }

  static test::FakeServices* fake_;
  test::ProgramRun run;
};
test::FakeServices* ShareToCommand::fake_ = nullptr;

TEST_F(ShareToCommand, NetlifyPublishKeepsTheSiteAndTheLink) {
  Answer created = call("create_project", {{"name", "Spring Launch"}});
  ASSERT_EQ(created.status, 200) << created.body;
  Json project = created.json();
  std::string id = project["id"];
  fs::path folder = project["path"].get<std::string>();
  files::write_file_atomic(folder / "index.html", "<h1>Spring</h1>");
  files::write_file_atomic(folder / ".env", "TOKEN=do-not-publish");

  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/netlify/api/v1/sites", "times": 1, "status": 201, "json": {"id": "s-41"}},
    {"method": "POST", "path": "/netlify/api/v1/sites/s-41/deploys", "json": {"ssl_url": "https://spring-launch.netlify.test"}}
  ])"));
  Answer first = call("share_to", {{"id", id}, {"to", "netlify"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body,
            R"({"url":"https://spring-launch.netlify.test","message":"Published to Netlify. The link is copied."})");
  Answer second = call("share_to", {{"id", id}, {"to", "netlify"}});
  ASSERT_EQ(second.status, 200) << second.body;
  std::vector<std::string> paths;
  for (const Json& r : fake_->log()) paths.push_back(r["path"]);
  std::vector<std::string> expected = {"/netlify/api/v1/sites", "/netlify/api/v1/sites/s-41/deploys",
                                       "/netlify/api/v1/sites/s-41/deploys"};
  EXPECT_EQ(paths, expected);
  Json settings = json::parse(files::read_whole_file(run.data_dir() / "settings.json")).value_or(Json());
  EXPECT_EQ(settings["netlify.site." + id], "s-41");
  EXPECT_EQ(settings["published." + id], "https://spring-launch.netlify.test");
}

TEST_F(ShareToCommand, RefusesWhatItCannotSend) {
  Json project = call("create_project", {{"name", "Poster"}}).json();
  std::string id = project["id"];
  struct Case {
    Json args;
    std::string text;
  };
  std::vector<Case> cases = {
      {{{"id", id}, {"to", "fax"}}, "unknown destination fax"},
      {{{"id", id}, {"to", "slack"}}, "set a Slack channel ID in Settings \u2192 Integrations"},
      {{{"id", id}, {"to", "claude-code"}, {"prompt", "Build it"}}, "no local code is linked to this design"},
      {{{"id", id}, {"to", "github-pr"}, {"prompt", "Build it"}}, "link a codebase to this design first"},
  };
  for (const Case& c : cases) {
    Answer a = call("share_to", c.args);
    EXPECT_NE(a.status, 200);
    EXPECT_EQ(a.body, c.text);
  }
  EXPECT_TRUE(fake_->log().empty());
}

// The console hand-offs without a terminal program to open: the error says that no terminal could
// be opened and names the program that was tried, instead of the bare system error.
TEST_F(ShareToCommand, AConsoleWithoutATerminalProgramNamesTheProgramTried) {
  const fs::path code = run.home.path() / "shop";
  fs::create_directories(code);
  files::write_file_atomic(code / "package.json", "{}");
  Json project = call("create_project", {{"name", "Shop"}, {"codebase", code.string()}}).json();
  std::string id = project["id"];
  ASSERT_EQ(call("set_setting", {{"key", "handoff.terminal"}, {"value", "morvane-no-such-terminal --tab"}}).status, 200);
  Answer a = call("share_to", {{"id", id}, {"to", "claude-code"}, {"prompt", "Build it"}});
  EXPECT_NE(a.status, 200);
  EXPECT_EQ(a.body, "couldn't open a terminal: morvane-no-such-terminal: there is no such file or folder");
}

// The console hand-off with the real agent program behind a terminal that runs its command and
// keeps what it printed: a prompt that begins with "-" reaches the agent as its prompt, not as an
// option it doesn't know.
TEST_F(ShareToCommand, AConsolePromptThatBeginsWithADashIsThePrompt) {
  const fs::path home = run.home.path();
  const fs::path code = home / "shop";
  fs::create_directories(code);
  files::write_file_atomic(code / "package.json", "{}");
  fs::create_directories(home / ".local/bin");
  fs::create_symlink(fs::path(MORVANE_SOURCE_DIR) / "tests/agent/node_modules/@anthropic-ai/claude-code/bin/claude.exe",
                     home / ".local/bin/claude");
  const fs::path terminal = home / "terminal.sh";
  files::write_file_atomic(terminal,
                           "#!/bin/sh\n"
                           "shift\n"
                           "\"$@\" </dev/null >\"$HOME/agent-said.txt\" 2>&1\n"
                           "mv \"$HOME/agent-said.txt\" \"$HOME/agent-ended.txt\"\n");
  fs::permissions(terminal, fs::perms::owner_all);
  Json project = call("create_project", {{"name", "Shop"}, {"codebase", code.string()}}).json();
  ASSERT_EQ(call("set_setting", {{"key", "handoff.terminal"}, {"value", terminal.string()}}).status, 200);
  Answer a = call("share_to", {{"id", project["id"]}, {"to", "claude-code"}, {"prompt", "- make the header blue"}});
  EXPECT_EQ(a.status, 200) << a.body;
  const fs::path said = home / "agent-ended.txt";
  // The terminal renames the agent's output once the agent has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(said) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(said));
  const std::string output = files::read_file(said).value_or("");
  EXPECT_EQ(output.find("unknown option"), std::string::npos) << output;
  EXPECT_NE(output.find("Not logged in"), std::string::npos) << output;
}

}  // namespace
}  // namespace morvane
