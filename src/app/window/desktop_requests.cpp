// What the core asks of the desktop itself: bringing the window back to the front and putting a
// text on the system clipboard. Both are GTK calls, so they run on the GTK main thread; the core
// asks from its own threads.
#include <gdk/gdkx.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "account/github.hpp"
#include "app/window/host_internal.hpp"
#include "core/window_control.hpp"

namespace morvane::window {

namespace {

// How long a clipboard write may wait for the main thread before it counts as failed.
constexpr auto kClipboardWait = std::chrono::seconds(2);

gboolean present_on_main(gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  gtk_window_deiconify(window);
  guint32 stamp = GDK_CURRENT_TIME;
  // Window managers refuse focus requests without a time stamp as focus stealing; the server's
  // current time says "now".
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    stamp = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(window, stamp);
  return G_SOURCE_REMOVE;
}

struct ClipboardWrite {
  std::string text;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
};

bool set_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return false;
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Offered to a clipboard manager, when one runs, so the text outlives the program.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

gboolean write_on_main(gpointer data) {
  auto* shared = static_cast<std::shared_ptr<ClipboardWrite>*>(data);
  auto& w = **shared;
  bool ok = set_clipboard_text(w.text);
  {
    std::lock_guard lock(w.mu);
    w.ok = ok;
    w.done = true;
  }
  w.cv.notify_all();
  delete shared;
  return G_SOURCE_REMOVE;
}

bool write_clipboard(const std::string& text) {
  if (g_main_context_is_owner(g_main_context_default())) return set_clipboard_text(text);
  auto w = std::make_shared<ClipboardWrite>();
  w->text = text;
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, write_on_main, new std::shared_ptr<ClipboardWrite>(w),
                  nullptr);
  std::unique_lock lock(w->mu);
  w->cv.wait_for(lock, kClipboardWait, [&] { return w->done; });
  return w->done && w->ok;
}

}  // namespace

void install_desktop_requests(GtkWindow* window) {
  window_control::set_window_presenter([window] {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, present_on_main, window, nullptr);
  });
  account::set_clipboard_writer(write_clipboard);
}

}  // namespace morvane::window
