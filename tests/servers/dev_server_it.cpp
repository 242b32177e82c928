// Dev servers run for real: npm running a node server that starts a helper process, and vite.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/event_bus.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "servers/dev_server.hpp"
#include "support/background_process.hpp"
#include "support/http_client.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::port_free;

const fs::path kFixtures = fs::path(MORVANE_TEST_DIR) / "fixtures";

servers::Status status_of(const std::string& id, servers::DevServerMap& map) {
  return core::block_on(servers::devserver_status(id, map));
}

// Polls the status until `done` holds (at most `limit`); answers the last status.
template <class Pred>
servers::Status wait_status(const std::string& id, servers::DevServerMap& map, Pred done,
                            std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  servers::Status s = status_of(id, map);
  while (!done(s) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
    s = status_of(id, map);
  }
  return s;
}

std::string dump(const servers::Status& s) { return servers::status_to_json(s).dump(); }

bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

std::uint16_t port_of(const std::string& url) {
  auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

void copy_fixture(const std::string& name, const fs::path& to) {
  fs::copy(kFixtures / name, to, fs::copy_options::recursive);
}

class DevServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core::start_runtime(4);
    // Part of the program's environment that a dev server must never see.
    ::setenv("MORVANE_WEB_TOKEN", "secret-token-0123456789", 1);
  }
  files::TempDir dir{"devserver-"};
  servers::DevServerMap map;
};

TEST_F(DevServerTest, RunsTheScriptAndStopLeavesNothingBehind) {
  fs::path app = dir.path() / "app";
  copy_fixture("node-app", app);
  fs::create_directory(app / "node_modules");
  fs::path pid_file = dir.path() / "pids";
  ::setenv("PID_FILE", pid_file.c_str(), 1);

  EXPECT_EQ(dump(status_of("p", map)), R"({"state":"stopped","url":null,"command":null,"logs":[]})");
  core::block_on(servers::devserver_start("p", app, map));
  auto s = wait_status("p", map, [](const auto& s) { return s.state == "running" || s.state == "failed"; });
  ASSERT_EQ(s.state, "running") << dump(s);
  ASSERT_TRUE(s.url);
  EXPECT_EQ(s.url->rfind("http://localhost:", 0), 0u);
  EXPECT_EQ(s.command.value_or(""), "npm run dev");
  const std::uint16_t port = port_of(*s.url);
  EXPECT_EQ(s.logs.front(), "$ npm run dev");
  s = wait_status("p", map, [](const auto& s) { return s.logs.size() >= 5; }, 5s);
  bool saw_env = false, saw_plain_url_line = false;
  for (const auto& line : s.logs) {
    if (line == "starting with PORT=" + std::to_string(port) + " BROWSER=none token=none") saw_env = true;
    if (line == "  Local:   " + *s.url + ".") saw_plain_url_line = true;
  }
  EXPECT_TRUE(saw_env) << dump(s);
  EXPECT_TRUE(saw_plain_url_line) << dump(s);

  auto page = test::http_exchange(port, test::http_request("GET", "/", port));
  EXPECT_EQ(page.body, "node fixture page");

  std::ifstream pf(pid_file);
  pid_t server_pid = 0, helper_pid = 0;
  pf >> server_pid >> helper_pid;
  ASSERT_GT(helper_pid, 0);
  EXPECT_FALSE(process_gone(helper_pid));

  core::block_on(servers::devserver_stop("p", map));
  EXPECT_EQ(dump(status_of("p", map)), R"({"state":"stopped","url":null,"command":null,"logs":[]})");
  auto until = std::chrono::steady_clock::now() + 1s;
  while ((!process_gone(server_pid) || !process_gone(helper_pid) || !port_free(port)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(process_gone(server_pid));
  EXPECT_TRUE(process_gone(helper_pid));
  EXPECT_TRUE(port_free(port));
  ::unsetenv("PID_FILE");
}

TEST_F(DevServerTest, InstallsWhenDependenciesAreMissingAndReportsTheExit) {
  fs::path app = dir.path() / "app";
  fs::create_directories(app);
  std::ofstream(app / "package.json") << R"({"name":"x","private":true,"scripts":{"start":"node -e \"process.exit(3)\""}})";
  core::block_on(servers::devserver_start("q", app, map));
  auto s = wait_status("q", map, [](const auto& s) { return s.state == "stopped" || s.state == "failed"; }, 60s);
  EXPECT_EQ(s.state, "failed") << dump(s);
  ASSERT_FALSE(s.logs.empty());
  EXPECT_EQ(s.logs.front(), "$ npm install");
  EXPECT_EQ(s.logs.back(), "Dev server exited (exit code: 3)");
  bool started = false;
  for (const auto& l : s.logs) started |= l == "$ npm run start";
  EXPECT_TRUE(started) << dump(s);
}

TEST_F(DevServerTest, FailuresAreReportedInTheStatus) {
  fs::path app = dir.path() / "app";
  fs::create_directories(app / "node_modules");
  // No dev script: refused, nothing stored.
  std::ofstream(app / "package.json") << R"({"scripts":{"build":"x"}})";
  try {
    core::block_on(servers::devserver_start("r", app, map));
    ADD_FAILURE() << "start without a dev script succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "no dev script found in package.json");
  }
  EXPECT_EQ(status_of("r", map).state, "stopped");
  // A package manager that is not there.
  fs::create_directory(app / "bun.lock");
  std::ofstream(app / "package.json") << R"({"scripts":{"dev":"vite"}})";
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", test::path_without("bun").c_str(), 1);
  core::block_on(servers::devserver_start("r", app, map));
  auto s = wait_status("r", map, [](const auto& s) { return s.state == "failed"; }, 10s);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(s.state, "failed");
  ASSERT_FALSE(s.logs.empty());
  EXPECT_EQ(s.logs.back().rfind("couldn't run bun: ", 0), 0u) << dump(s);
  EXPECT_EQ(core::block_on(servers::devserver_status("nobody", map)).state, "stopped");
  core::block_on(servers::devserver_stop("nobody", map));
}

TEST_F(DevServerTest, ViteGoesFromInstallingToRunningAndStops) {
  fs::path app = dir.path() / "vite";
  fs::create_directories(app);
  for (const char* f : {"package.json", "package-lock.json", "index.html"}) fs::copy(kFixtures / "vite-app" / f, app / f);
  // The install runs from npm's cache (filled when the fixture's packages were installed).
  ::setenv("npm_config_offline", "true", 1);
  core::block_on(servers::devserver_start("v", app, map));
  bool saw_installing = false;
  auto s = wait_status("v", map, [&](const auto& s) {
    saw_installing |= s.state == "installing";
    return s.state == "running" || s.state == "failed" || s.state == "stopped";
  }, 120s);
  ::unsetenv("npm_config_offline");
  ASSERT_EQ(s.state, "running") << dump(s);
  EXPECT_TRUE(saw_installing);
  EXPECT_EQ(s.logs.front(), "$ npm install");
  const std::uint16_t port = port_of(*s.url);
  bool saw_start = false;
  for (const auto& l : s.logs) saw_start |= l == "$ npm run dev -- --port " + std::to_string(port);
  EXPECT_TRUE(saw_start) << dump(s);
  auto page = test::http_exchange(port, test::http_request("GET", "/", port, {}, {}, "localhost:" + std::to_string(port)));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("vite fixture page"), std::string::npos);
  // The stop answers once vite (a process below npm's) has ended, so its port is free then.
  core::block_on(servers::devserver_stop("v", map));
  EXPECT_TRUE(port_free(port));
}

}  // namespace

namespace {

// A folder whose dev script is `node app.js` with `source` as app.js, its dependencies present.
fs::path node_app(const fs::path& parent, const std::string& name, const std::string& source) {
  fs::path app = parent / name;
  fs::create_directories(app / "node_modules");
  std::ofstream(app / "package.json") << R"({"name":"x","private":true,"scripts":{"dev":"node app.js"}})";
  std::ofstream(app / "app.js") << source;
  return app;
}

// The events the bus hands the window while it is alive: each one's name, its payload's size
// as compact JSON, and the lines of `devserver-log` payloads.
struct EventRecorder {
  std::mutex mu;
  std::vector<std::pair<std::string, std::size_t>> events;
  std::vector<std::string> log_lines;
  EventRecorder() {
    events::set_window_emitter([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(name, payload.dump().size());
      if (name == "devserver-log") {
        for (const auto& l : payload["lines"]) log_lines.push_back(l.get<std::string>());
      }
    });
  }
  ~EventRecorder() { events::set_window_emitter(nullptr); }
};

}  // namespace

// A server that writes lines of a megabyte: each is wrapped into lines of 4 KiB as a terminal
// would, the log stays within its bound in bytes, and each output line publishes itself, not the
// whole log again.
TEST_F(DevServerTest, LongOutputLinesKeepTheLogAndItsEventsBounded) {
  EventRecorder recorder;
  fs::path app = node_app(dir.path(), "long", R"(
const big = "x".repeat(1 << 20);
for (let i = 0; i < 40; i++) process.stdout.write("line " + i + " " + big + "\n");
process.stdout.write("€".repeat(2000) + "\n");
process.stdout.write("done\n");
setInterval(() => {}, 1000);
)");
  core::block_on(servers::devserver_start("long", app, map));
  auto s = wait_status("long", map, [](const auto& s) {
    return s.state == "failed" || s.state == "stopped" || (!s.logs.empty() && s.logs.back() == "done");
  }, 120s);
  ASSERT_EQ(s.logs.back(), "done") << s.state;
  std::size_t bytes = 0;
  for (const auto& l : s.logs) {
    EXPECT_LE(l.size(), 4096u);
    EXPECT_TRUE(text::is_valid_utf8(l));  // wrapped between characters, never inside one
    bytes += l.size();
  }
  EXPECT_LE(bytes, std::size_t{256} << 10);
  EXPECT_LE(s.logs.size(), 300u);
  // The line of 2,000 three-byte letters before "done": 6,000 bytes, wrapped before the letter
  // that doesn't fit whole.
  ASSERT_GE(s.logs.size(), 3u);
  std::string letters;
  for (int i = 0; i < 1365; ++i) letters += "€";
  EXPECT_EQ(s.logs[s.logs.size() - 3], letters);
  EXPECT_EQ(s.logs[s.logs.size() - 2].size(), 6000u - letters.size());
  core::block_on(servers::devserver_stop("long", map));
  std::lock_guard lock(recorder.mu);
  std::size_t largest = 0;
  for (const auto& [name, size] : recorder.events) largest = std::max(largest, size);
  EXPECT_LT(largest, std::size_t{300} << 10);
  // The log the interface puts together from the deltas ends as the status does.
  ASSERT_GE(recorder.log_lines.size(), 3u);
  EXPECT_EQ(recorder.log_lines.back(), "done");
  EXPECT_EQ(recorder.log_lines[recorder.log_lines.size() - 2], s.logs[s.logs.size() - 2]);
}

// A server that names only its port when it is ready is found running there.
TEST_F(DevServerTest, AServerThatNamesOnlyItsPortIsRunning) {
  struct Case {
    const char* name;
    const char* ready_line;  // printed once it listens
  } cases[] = {{"bare", "listening on ${port}"}, {"sentence", "Server running on port ${port}."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = std::string(R"(
const port = Number(process.env.PORT);
require("node:http").createServer((q, r) => r.end("quiet page")).listen(port, "127.0.0.1", () => {
  console.log(`)") + c.ready_line + R"(`);
});
)";
    fs::path app = node_app(dir.path(), c.name, source);
    core::block_on(servers::devserver_start(c.name, app, map));
    auto s = wait_status(c.name, map, [](const auto& s) { return s.state != "starting"; }, 30s);
    ASSERT_EQ(s.state, "running") << dump(s);
    ASSERT_TRUE(s.url);
    EXPECT_EQ(s.url->rfind("http://localhost:", 0), 0u);
    const std::uint16_t port = port_of(s.url->substr(0, s.url->size() - 1));
    EXPECT_EQ(*s.url, "http://localhost:" + std::to_string(port) + "/");
    EXPECT_EQ(test::http_exchange(port, test::http_request("GET", "/", port)).body, "quiet page");
    core::block_on(servers::devserver_stop(c.name, map));
    // The stop answers once the server has ended: its port is free at once.
    EXPECT_TRUE(port_free(port));
  }
}
