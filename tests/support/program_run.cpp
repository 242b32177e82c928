/*
 * Launches the program in a home folder of its own and talks to it over loopback HTTP. start()
 * prepares the stored settings and the environment, then spawns the process; the port comes either
 * from the address the program prints on stderr or from wait_listening(). One of these has to set
 * it before call(), as the port is 0 until then.
 */
#include "support/program_run.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/support.hpp"

namespace morvane::test {

using namespace std::chrono_literals;

bool can_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the outcome of the connection matters, so it is closed at once. If no socket could be
  // made, connect fails on the -1 and the answer is false too.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void ProgramRun::start(std::vector<std::string> env, bool expect_start_line) {
  if (!builtins) {
    const std::filesystem::path file = data_dir() / "settings.json";
    std::filesystem::create_directories(data_dir());
    // A missing or unreadable settings file counts as an empty object. Settings that already hold
    // the key keep their value, and JSON that is no object is left as it is.
    Json settings = json::parse(files::read_file(file).value_or("{}")).value_or(Json::object());
    if (settings.is_object() && !settings.contains("builtinSystems")) {
      settings["builtinSystems"] = "4";
      files::write_file_atomic(file, json::compact(settings));
    }
  }
  std::vector<std::string> all = {"HOME=" + home.path().string(),
                                  "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                  "MORVANE_PORT", "MORVANE_WEB_TOKEN", "DISPLAY",
                                  "WAYLAND_DISPLAY"};
  all.insert(all.end(), env.begin(), env.end());
  const std::filesystem::path program = binary.empty() ? morvane_binary() : binary;
  proc = std::make_unique<BackgroundProcess>(std::vector<std::string>{program.string()}, all);
  if (expect_start_line) {
    // A failed ASSERT only returns from start(), leaving the port as it was; the caller runs on
    // unless it checks for the failure itself.
    ASSERT_TRUE(proc->wait_for_stderr("/__morvane/ui/?token=", 30s)) << proc->stderr_text();
    std::smatch m;
    std::string err = proc->stderr_text();
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(127\.0\.0\.1:(\d+)/__morvane/ui/)")));
    port = static_cast<std::uint16_t>(std::stoi(m[1]));
  }
}

void ProgramRun::wait_listening(std::uint16_t p) {
  port = p;
  // About 10 seconds in all (400 × 25 ms). A program that has already exited ends the wait at once
  // and shows its stderr.
  for (int i = 0; i < 400; ++i) {
    if (can_connect(p)) return;
    ASSERT_FALSE(proc->wait_exit(0ms)) << proc->stderr_text();
    std::this_thread::sleep_for(25ms);
  }
  FAIL() << "nothing listens on " << p;
}

HttpAnswer ProgramRun::call(const std::string& cmd, const std::string& body,
                            std::vector<std::string> headers, std::chrono::milliseconds timeout) {
  return http_exchange(port, http_request("POST", "/__morvane/call/" + cmd, port, headers, body),
                       timeout);
}

}  // namespace morvane::test
