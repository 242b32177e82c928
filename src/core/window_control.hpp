// Requests of the core to the desktop window. The window host installs the handler; without a
// window (headless runs) the requests do nothing.
#pragma once
#include <functional>

namespace morvane::window_control {

using WindowPresenter = std::function<void()>;
// Installed once by the window host; called from any thread, must not wait.
void set_window_presenter(WindowPresenter presenter);

// Brings the main window back to the user: restored when minimised, then focused. Callable from
// any thread; never waits and never fails.
void present_window();

}  // namespace morvane::window_control
