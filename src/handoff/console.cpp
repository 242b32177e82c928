// The agent console on Linux: a terminal emulator started with "-e" and the agent's arguments.
#include "handoff/console.hpp"

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "core/paths.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::handoff {

namespace {

fs::path own_executable() {
  std::error_code ec;
  fs::path self = paths::own_executable(ec);
  if (ec) throw Error("couldn't find this program's own executable", {os_error_text(ec)});
  return self;
}

}  // namespace

std::vector<std::string> agent_console_argv(const AgentConsole& console,
                                            const fs::path& own) {
  std::vector<std::string> argv;
  std::string terminal = console.terminal.value_or("");
  argv = text::split_white_space(terminal);
  if (argv.empty()) argv = {"x-terminal-emulator"};
  argv.push_back("-e");
  argv.push_back(console.agent_program.string());
  for (const fs::path& dir : console.added_dirs) {
    argv.push_back("--add-dir");
    argv.push_back(text::utf8_lossy(dir.string()));
  }
  if (console.tool_server) {
    std::string self = own.string();
    std::string folder = console.folder.string();
    if (!text::is_valid_utf8(self) || !text::is_valid_utf8(folder)) {
      throw Error("the program's or the folder's path isn't valid UTF-8");
    }
    Json server = Json::object();
    server["command"] = self;
    server["args"] = Json::array({"--mcp", "--dir", folder});
    Json servers = Json::object();
    servers["morvane"] = std::move(server);
    Json config = Json::object();
    config["mcpServers"] = std::move(servers);
    argv.push_back("--mcp-config");
    argv.push_back(json::compact(config));
  }
  // The prompt comes last, after "--": --add-dir takes every value that follows it, and a prompt
  // that begins with "-" would otherwise be read as an option.
  argv.push_back("--");
  argv.push_back(console.prompt);
  return argv;
}

boost::asio::awaitable<void> open_agent_terminal(AgentConsole console) {
  core::ChildOptions options;
  options.argv = agent_console_argv(console, console.tool_server ? own_executable() : fs::path());
  options.cwd = console.folder;
  if (!console.child_path.empty()) options.env_set = {{"PATH", console.child_path}};
  // Left running when the handle goes: the console belongs to the user from now on. A terminal
  // program that isn't installed (or can't be run) is named, so the user knows what was tried.
  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(options);
  } catch (const Error& e) {
    throw Error("couldn't open a terminal", {options.argv.front() + ": " + error_text(e)});
  }
  // A terminal that can't show a window (no display, a wrong option) ends at once; one that
  // opened is still running a moment later.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < 5; ++i) {
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (auto status = child.try_wait()) {
      if (!status->success()) throw Error("couldn't open a terminal");
      co_return;
    }
  }
}

}  // namespace morvane::handoff
