#include "core/window_control.hpp"

#include <mutex>

#include "core/error.hpp"

namespace morvane::window_control {

namespace {

std::mutex g_mutex;
WindowPresenter g_presenter;

}  // namespace

void set_window_presenter(WindowPresenter presenter) {
  std::lock_guard lock(g_mutex);
  g_presenter = std::move(presenter);
}

void present_window() {
  WindowPresenter presenter;
  {
    std::lock_guard lock(g_mutex);
    presenter = g_presenter;
  }
  if (!presenter) return;
  try {
    presenter();
  } catch (...) {
    // A window that cannot be brought forward is left as it is.
    report_error("couldn't bring the window forward");
  }
}

}  // namespace morvane::window_control
