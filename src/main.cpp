#include <csignal>
#include <string>
#include <vector>

#include "app/run_modes.hpp"

int main(int argc, char** argv) {
  // A closed pipe must surface as a write error, never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  if (morvane::app::wants_mcp(args)) return morvane::app::run_mcp_mode(args);
  return morvane::app::run_headless_mode();
}
