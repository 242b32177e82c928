// Window mode: the desktop window (GTK 3 + WebKitGTK) showing the interface compiled into the
// program, backed by the core.
#pragma once

namespace morvane::window {

// True when a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY).
bool display_available();

// Builds the window, runs the setup sequence, loads the interface and runs the GTK main loop
// until the window is closed. Returns the exit code (101 when setup or the window fails).
int run_window_mode();

}  // namespace morvane::window
