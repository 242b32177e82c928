// When the display goes away under the window (a logout, the display server ended), the program
// ends the way it ends when the window is closed: its own browsers end and their folders go.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/background_process.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "display-gone-token-0123456789";

template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();
       std::this_thread::sleep_for(20ms)) {
    if (std::chrono::steady_clock::now() >= until) return done();
  }
  return true;
}

std::vector<std::string> profile_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().rfind("morvane-chrome-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Live processes whose environment holds `entry`: the program and all it started (the web view's
// processes, the browsers and their helpers), however they name themselves.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    auto stat = files::read_file(e.path() / "stat");
    auto close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z') continue;
    auto environment = files::read_file(e.path() / "environ");
    if (!environment) continue;
    for (std::size_t at = 0; at < environment->size();) {
      std::size_t end = environment->find('\0', at);
      if (end == std::string::npos) end = environment->size();
      if (std::string_view(*environment).substr(at, end - at) == entry) {
        out.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

// A display server of the test's own, on a display number nobody uses: the number is tried in
// turn from one picked by the test's pid until a server takes it.
struct PrivateDisplay {
  std::unique_ptr<test::BackgroundProcess> server;
  std::string name;

  PrivateDisplay() {
    for (int i = 0; i < 40 && !server; ++i) {
      const int number = 300 + (::getpid() + i * 7) % 600;
      const std::string n = std::to_string(number);
      if (fs::exists("/tmp/.X" + n + "-lock") || fs::exists("/tmp/.X11-unix/X" + n)) continue;
      auto candidate = std::make_unique<test::BackgroundProcess>(
          std::vector<std::string>{"Xvfb", ":" + n, "-nolisten", "tcp", "-screen", "0", "1280x900x24"},
          std::vector<std::string>{});
      // Listening once its socket is there; a server that lost the number to another ends.
      const bool up = within(20s, [&] {
        return fs::exists("/tmp/.X11-unix/X" + n) || candidate->wait_exit(0ms).has_value();
      });
      if (up && !candidate->wait_exit(0ms)) {
        server = std::move(candidate);
        name = ":" + n;
      }
    }
  }
};

TEST(DisplayGone, TheWindowEndsAsWhenClosedAndItsBrowsersGoWithTheirFolders) {
  PrivateDisplay display;
  ASSERT_TRUE(display.server) << "no display of the test's own could be started";

  files::TempDir tmp("morvane-display-tmp-");
  const std::string tmp_entry = "TMPDIR=" + tmp.path().string();
  test::ProgramRun run;
  ASSERT_NO_FATAL_FAILURE(run.start({"DISPLAY=" + display.name, "MORVANE_PORT=0",
                                     "MORVANE_WEB_TOKEN=" + kToken, tmp_entry},
                                    true));
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto a = run.call(cmd, json::compact(args),
                      {"x-morvane-token: " + kToken, "content-type: application/json"});
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return json::parse(a.body).value_or(Json());
  };
  // A project whose page never finishes loading: its thumbnail holds the program's own browser
  // (and its profile folder) while the display goes.
  Json project = call("create_project", {{"name", "Alpha"}});
  ASSERT_TRUE(project.contains("path")) << project.dump();
  std::ofstream(fs::path(project["path"].get<std::string>()) / "index.html")
      << "<!doctype html><title>A</title><body style='background:#3050e0'><script>for (;;) {}</script></body>";
  call("thumbnails");
  ASSERT_TRUE(within(90s, [&] { return !profile_folders(tmp.path()).empty(); }))
      << run.proc->stderr_text();

  ::kill(display.server->pid(), SIGKILL);
  ASSERT_TRUE(display.server->wait_exit(10s));
  auto code = run.proc->wait_exit(20s);
  ASSERT_TRUE(code) << "the program still runs without its display";
  EXPECT_EQ(*code, 1);
  EXPECT_NE(run.proc->stderr_text().find(
                "error while running Morvane: the connection to the display was lost\n"),
            std::string::npos)
      << run.proc->stderr_text();
  EXPECT_TRUE(profile_folders(tmp.path()).empty()) << run.proc->stderr_text();
  // What the program started ends with it (the web view's processes see their parent's end a
  // moment later).
  EXPECT_TRUE(within(10s, [&] { return processes_with(tmp_entry).empty(); }))
      << processes_with(tmp_entry).size() << " processes of the program still run";
}

}  // namespace
