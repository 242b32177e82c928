// When the display goes away under the window (a logout, the display server ended), the program
// ends the way it ends when the window is closed: its own browsers end and their folders go.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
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

std::vector<std::string> profile_folders(const fs::path& tmp) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().rfind("morvane-chrome-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

template <class Done>
bool within(std::chrono::milliseconds limit, Done done) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();
       std::this_thread::sleep_for(20ms)) {
    if (std::chrono::steady_clock::now() >= until) return done();
  }
  return true;
}

TEST(DisplayGone, TheWindowEndsAsWhenClosedAndItsBrowsersFoldersGo) {
  // A display of this test's own, to take away.
  test::BackgroundProcess display({"Xvfb", "-displayfd", "2", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {});
  std::smatch number;
  ASSERT_TRUE(within(20s, [&] {
    const std::string err = display.stderr_text();
    return std::regex_search(err, number, std::regex(R"((?:^|\n)(\d+)\n)"));
  })) << display.stderr_text();
  const std::string name = ":" + number[1].str();

  files::TempDir tmp("morvane-display-tmp-");
  test::ProgramRun run;
  ASSERT_NO_FATAL_FAILURE(run.start({"DISPLAY=" + name, "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken,
                                     "TMPDIR=" + tmp.path().string()},
                                    true));
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto a = run.call(cmd, json::compact(args),
                      {"x-morvane-token: " + kToken, "content-type: application/json"});
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return json::parse(a.body).value_or(Json());
  };
  // A project with a page: its thumbnail is rendered by the program's own browser, which it keeps
  // for a while for the next one.
  Json project = call("create_project", {{"name", "Alpha"}});
  ASSERT_TRUE(project.contains("path")) << project.dump();
  std::ofstream(fs::path(project["path"].get<std::string>()) / "index.html")
      << "<!doctype html><title>A</title><body style='background:#3050e0'></body>";
  call("thumbnails");
  ASSERT_TRUE(within(90s, [&] { return !call("thumbnails").empty(); })) << run.proc->stderr_text();
  ASSERT_FALSE(profile_folders(tmp.path()).empty()) << "no kept thumbnail browser";

  ::kill(display.pid(), SIGKILL);
  ASSERT_TRUE(display.wait_exit(10s));
  auto code = run.proc->wait_exit(20s);
  ASSERT_TRUE(code) << "the program still runs without its display";
  EXPECT_NE(run.proc->stderr_text().find("the connection to the display was lost"), std::string::npos)
      << run.proc->stderr_text();
  EXPECT_TRUE(profile_folders(tmp.path()).empty()) << run.proc->stderr_text();
}

}  // namespace
