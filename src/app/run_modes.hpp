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

// Window mode without a window: runs the setup sequence and serves until a stop signal, then ends
// through end_program. Returns 101 when setup fails.
int run_headless_mode();

// Window mode's one end, whichever way it comes (the window closed, a stop signal, the display
// gone): the agents end, their tool servers and commands with them; the dev servers with the
// processes their scripts detached; the program's own browsers (thumbnails, checks, exports) and
// their folders; half-made exports leave the Downloads folder. Then the process ends at once with
// `code`: no static object is destroyed while the run time's threads may still use it (a dev
// server's reader, woken by its script's end, publishes on the event bus).
[[noreturn]] void end_program(int code);

// Moments of window mode's start (entering main, the window module opened, GTK ready, the web
// view loading, the setup steps, the interface's first call), kept so that the start benchmark can
// show where a start's time goes. Recording one costs a clock read; nothing is printed unless the
// window's probe asks for it (MORVANE_WINDOW_PROBE).
//
// mark_start records the wall-clock time of the named moment; only the first record of a name
// counts. Any thread; `name` must outlive the process (a literal).
void mark_start(const char* name) noexcept;
// Every recorded moment as one JSON object {name: milliseconds since the Unix epoch, ...}, in the
// order they were recorded.
std::string start_marks_json();

}  // namespace morvane::app
