#include <csignal>
#include <string>
#include <vector>

#include "app/run_modes.hpp"
#include "app/window/window_host.hpp"

int main(int argc, char** argv) {
  // A closed pipe must surface as a write error, never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  if (morvane::app::wants_mcp(args)) return morvane::app::run_mcp_mode(args);
  // Without a display the core still runs, reachable through the web bridge.
  if (!morvane::window::display_available()) return morvane::app::run_headless_mode();
  return morvane::window::run_window_mode();
}
