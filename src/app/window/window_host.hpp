// Window mode: the desktop window (GTK 3 + WebKitGTK) showing the interface compiled into the
// program, backed by the core. These files form the window module (see app/window_module.hpp); the
// executable reaches them only through morvane_window_main.
#pragma once

namespace morvane::window {

// Builds the window, runs the setup sequence, loads the interface and runs the GTK main loop
// until the window is closed. Returns the exit code (101 when setup or the window fails).
int run_window_mode();

}  // namespace morvane::window

// The module's entry point, opened by name from the executable: runs the window mode.
extern "C" __attribute__((visibility("default"))) int morvane_window_main(int argc, char** argv);
