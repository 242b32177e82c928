// The agent console: a terminal window opened in a folder, running the coding agent interactively
// with a first prompt. The terminal is the setting "handoff.terminal" (a program and its fixed
// options, separated by white space; default "x-terminal-emulator"), started with "-e" and the
// agent's argument vector: the prompt, every folder and the tool-server configuration each reach
// the agent as exactly one argument, never through shell text. The terminal runs detached: the
// program does not follow it and never ends it.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::handoff {

namespace fs = std::filesystem;

struct AgentConsole {
  fs::path folder;                  // where the console starts and the agent works
  std::string prompt;               // the agent's first prompt
  fs::path agent_program;           // the agent's executable
  std::string child_path;           // the PATH the agent gets
  std::vector<fs::path> added_dirs;  // further folders the agent may use (--add-dir)
  bool tool_server = false;         // give the agent this program's tool server for `folder`
  std::optional<std::string> terminal;  // the "handoff.terminal" setting
};

// The full argument vector of the terminal process (exposed for tests).
std::vector<std::string> agent_console_argv(const AgentConsole& console,
                                            const fs::path& own_executable);

// Starts the console. Fails with "couldn't open a terminal" when it ends at once with a failure,
// and with "couldn't open a terminal: <program>: <the system's error>" when the terminal program
// can't be started (not installed: "No such file or directory (os error 2)").
boost::asio::awaitable<void> open_agent_terminal(AgentConsole console);

}  // namespace morvane::handoff
