// The program's two run modes and the choice between them.
#pragma once
#include <string>
#include <vector>

namespace morvane::app {

// Raises this process's limit of open files to its hard limit, before anything opens a file: each
// previewed project holds a listening socket, each browser and agent a few pipes. A limit that
// can't be raised stays as it is.
void raise_open_file_limit() noexcept;

// True when an argument (the program path included) is exactly "--mcp".
bool wants_mcp(const std::vector<std::string>& args);

// Tool-server mode: runs the MCP server on a multi-threaded run time. Writes one
// "morvane mcp: <error text>" line on failure; returns the exit code (0, or 101 when the run time
// cannot be built).
int run_mcp_mode(const std::vector<std::string>& args);

// Window mode without a window: runs the setup sequence and serves until killed. Returns 101 when
// setup fails.
int run_headless_mode();

}  // namespace morvane::app
