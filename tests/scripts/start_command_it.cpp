// The README's start command, run as a user runs it: `scripts/run.sh` in the checkout, with a fixed
// port and a home of its own. It leaves a current build as it is, prints the address to open, the
// interface opened at that address in chromium reaches the real core (the real, empty project
// list), and a stop of its process group leaves nothing of it running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/background_process.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// Live (not zombie) processes whose process group is `pgrp`.
int live_in_group(pid_t pgrp) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = files::read_file(e.path() / "stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    char state = '?';
    pid_t ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgrp && state != 'Z') ++n;
  }
  return n;
}

TEST(StartCommand, RunsFromTheCheckoutServesTheRealInterfaceAndStopsWhole) {
  files::TempDir home("morvane-start-");
  unsigned short port = test::free_loopback_port();
  const std::string src = MORVANE_SOURCE_DIR;
  // The command as the README gives it, in the checkout; setsid gives it a process group of its
  // own (the child of a spawn is no group leader, so setsid runs it in place: its pid is the
  // group). Its standard output (the build's) joins the standard error that the test reads.
  test::BackgroundProcess run(
      {"setsid", "bash", "-c", "cd \"$0\" && exec scripts/run.sh 1>&2", src},
      {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
       "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
       "XDG_CACHE_HOME=" + (home.path() / "cache").string(), "MORVANE_PORT=" + std::to_string(port),
       "MORVANE_WEB_TOKEN"});
  const pid_t group = run.pid();

  const std::string prefix = "[morvane] web bridge on http://127.0.0.1:" + std::to_string(port) +
                             "/__morvane/ui/?token=";
  ASSERT_TRUE(run.wait_for_stderr(prefix, 240s)) << run.stderr_text();
  // The whole line, up to its line feed.
  const std::regex line(R"(\[morvane\] web bridge on (http://\S+)\n)");
  std::string err;
  std::smatch m;
  for (int i = 0; i < 100; ++i) {
    err = run.stderr_text();
    if (std::regex_search(err, m, line)) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(m.empty()) << err;
  const std::string address = m[1];
  // The build was current: the start command built nothing.
  EXPECT_NE(err.find("ninja: no work to do."), std::string::npos) << err;
  // The token appears only in the start line.
  std::string token = address.substr(address.find("?token=") + 7);
  ASSERT_GE(token.size(), 16u);
  EXPECT_EQ(err.find(token), err.rfind(token)) << err;

  // A fresh home: the only projects are the built-in design systems and voices, which start-up
  // installs while the bridge already answers; the listing is asked again until the install is
  // through (every project marked built-in), for at most a minute.
  auto all_builtin = [](const Json& list) {
    if (!list.is_array() || list.size() != 12u) return false;
    for (const Json& p : list) {
      if (!p.value("builtin", false)) return false;
    }
    return true;
  };
  test::RunResult opened;
  Json answer;
  Json listed;
  for (auto until = std::chrono::steady_clock::now() + 60s;;) {
    opened = test::run_program({"node", src + "/tests/browser/open_printed_address.mjs", address},
                               {}, {}, 90s);
    ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
    answer = json::parse(opened.out).value_or(Json());
    listed = json::parse(answer.value("body", "")).value_or(Json());
    if (all_builtin(listed) || std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(answer["status"], 200) << opened.out;
  ASSERT_TRUE(listed.is_array()) << opened.out;
  EXPECT_EQ(listed.size(), 12u) << opened.out;
  for (const Json& p : listed) EXPECT_EQ(p.value("builtin", false), true) << p.dump();

  // Stopping it: TERM to its whole group, then KILL for whatever is left after 10 s.
  ::kill(-group, SIGTERM);
  auto end = std::chrono::steady_clock::now() + 10s;
  while (live_in_group(group) > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(live_in_group(group), 0) << "still running after TERM";
  ::kill(-group, SIGKILL);
  EXPECT_TRUE(run.wait_exit(10s).has_value());
}

}  // namespace
