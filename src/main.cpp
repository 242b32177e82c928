#include <csignal>
#include <string>
#include <vector>

#include "app/run_modes.hpp"
#include "app/window_module.hpp"

int main(int argc, char** argv) {
  morvane::app::mark_start("main");
  // A closed pipe must surface as a write error, never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  morvane::app::raise_open_file_limit();
  std::vector<std::string> args(argv, argv + argc);
  if (morvane::app::wants_mcp(args)) return morvane::app::run_mcp_mode(args);
  // Without a display the core still runs, reachable through the web bridge.
  if (!morvane::app::display_available()) return morvane::app::run_headless_mode();
  // The window's libraries are loaded only here, with the window module.
  return morvane::app::run_window_module(argc, argv);
}
