// Starting a fresh headless browser and connecting to its page.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "net/websocket_client.hpp"
#include "render/devtools_endpoint.hpp"
#include "render/install.hpp"
#include "render/launch.hpp"
#include "render/session_state.hpp"

namespace morvane::render {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// How long a started browser may take to open its DevTools port and page.
constexpr auto kStartLimit = std::chrono::seconds(30);
// How long the teardown waits for the killed browser's processes to be gone.
constexpr auto kReapLimit = std::chrono::seconds(3);

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// Whether a process of the group is still running. Members that have already died but wait
// for their new parent (the system's init) to reap them are zombies; they hold no files and
// count as gone.
bool group_has_live_member(pid_t group) {
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    auto stat = files::read_file(e.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid pgrp ..."; comm may hold anything, so parse after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// Kills the browser's whole process group and waits, bounded, until the browser is reaped and
// no process of its group still runs, so that nothing recreates files in the profile folder
// while it is deleted.
void kill_and_reap(core::ChildProcess& child) {
  const pid_t group = child.pid();
  child.kill(SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!reaped) reaped = child.try_wait().has_value();
    if (reaped && !group_has_live_member(group)) return;
    // Helpers of the browser that were between fork and exec when the group was killed.
    if (reaped) ::kill(-group, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::vector<std::string> browser_arguments(const fs::path& executable, const fs::path& profile_dir,
                                           bool as_root) {
  std::vector<std::string> argv = {
      executable.string(),
      "--headless=new",
      "--remote-debugging-port=0",
      "--user-data-dir=" + profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--hide-scrollbars",
      "--force-color-profile=srgb",
  };
  if (as_root) argv.emplace_back("--no-sandbox");  // Chromium refuses to start as root otherwise
  for (const char* a : {"--disable-background-networking", "--disable-component-update",
                        "--disable-dev-shm-usage", "--mute-audio", "--password-store=basic"}) {
    argv.emplace_back(a);
  }
  argv.emplace_back("about:blank");
  return argv;
}

fs::path make_profile_dir() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (ns < 0) throw Error("the system clock is set before 1970");
  // mkdtemp: mode 0700 and a name nobody can predict or take first.
  files::TempDir dir("morvane-chrome-" + std::to_string(ns) + "-");
  return dir.release();
}

asio::awaitable<RenderingSession> launch_renderer() {
  const fs::path executable = co_await ensure_renderer();

  // From here on everything the launch made is owned by `state`, whose release kills the browser
  // and deletes the profile folder on every way out: an error, or the launching job being
  // dropped while it waits.
  auto state = std::make_unique<RenderingSession::State>();
  state->profile_dir = make_profile_dir();

  core::ChildOptions options;
  options.argv = browser_arguments(executable, state->profile_dir, ::geteuid() == 0);
  options.die_with_parent = true;
  options.kill_on_drop = true;
  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(options);
  } catch (const Error& e) {
    throw Error("couldn't start the rendering engine " + executable.string(), {e.message()});
  }
  state->pid = child.pid();
  state->end_browser = [child]() mutable { kill_and_reap(child); };

  // The browser picks a free port itself and names it in its profile folder; nothing else can
  // take the port between choosing and listening. An early exit ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::optional<std::uint16_t> port;
  std::string page_url;
  for (;;) {
    if (auto status = child.try_wait()) {
      throw Error("Chrome didn't start", {"the browser exited (" + status->text() + ")"});
    }
    if (!port) port = read_devtools_port(state->profile_dir);
    if (port) {
      try {
        auto list = devtools_targets(*port, "/json/list");
        auto body = co_await std::move(list);
        if (auto url = page_target_address(body)) {
          page_url = std::move(*url);
          break;
        }
      } catch (const Error&) {
        // not answering yet: try again
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("Chrome didn't start", {"it opened no page within " +
                                          std::to_string(kStartLimit.count()) + " s"});
    }
    co_await pause(std::chrono::milliseconds(port ? 50 : 10));
  }

  state->connection = co_await net::WebSocketClient::connect(page_url);
  co_return RenderingSession(std::move(state));
}

}  // namespace morvane::render
