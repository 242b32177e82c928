// The desktop window is built as a module of its own (libmorvane-window.so, beside the executable)
// that the program opens only when it shows the window: the tool server and the headless mode then
// never load GTK, WebKitGTK and the libraries they bring, which would cost most of their start.
#pragma once

namespace morvane::app {

// The module's file name, looked up in the executable's own folder only.
inline constexpr const char* kWindowModuleName = "libmorvane-window.so";
// Its one entry point: int morvane_window_main(int argc, char** argv), the window mode's exit code.
inline constexpr const char* kWindowEntryName = "morvane_window_main";
using WindowEntry = int (*)(int argc, char** argv);

// True when a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

// Opens the window module next to the running executable and runs the window until it is closed.
// When the module is missing or unusable, writes one "error while running Morvane: …" line that
// names the file and the cause, and returns 101 (the window's own failure code).
int run_window_module(int argc, char** argv);

}  // namespace morvane::app
