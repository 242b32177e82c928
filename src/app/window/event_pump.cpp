// Events into the page: publishers on any thread append to one queue; one GTK idle callback drains
// it in batches, each batch one script evaluation, with at most one batch in flight, so a stream of
// hundreds of events a second neither floods the page nor freezes the window.
#include <deque>
#include <mutex>

#include "app/window/host_internal.hpp"
#include "core/json.hpp"

namespace morvane::window {

namespace {

// A batch ends after this many events or once its text passes this many bytes.
constexpr std::size_t kBatchEvents = 512;
constexpr std::size_t kBatchBytes = 1 << 20;

struct Pump {
  std::mutex mu;
  std::deque<std::string> queue;  // one "[name,payload]" text per event
  bool scheduled = false;         // an idle callback or a batch is pending
  WebKitWebView* view = nullptr;
};

Pump& pump() {
  static auto* p = new Pump();
  return *p;
}

gboolean drain(gpointer);

void schedule_locked(Pump& p) {
  if (p.scheduled || p.queue.empty() || !p.view) return;
  p.scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, nullptr, nullptr);
}

void batch_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  // A page that is loading or reloading has no bridge yet: its events are gone, as with any
  // event nobody listens to.
  if (error) g_error_free(error);
  auto& p = pump();
  std::lock_guard lock(p.mu);
  p.scheduled = false;
  schedule_locked(p);
}

gboolean drain(gpointer) {
  auto& p = pump();
  std::string script = "window.__morvane_deliver__&&window.__morvane_deliver__(";
  script += Json(run_nonce()).dump();
  script += ",[";
  {
    std::lock_guard lock(p.mu);
    std::size_t n = 0;
    while (!p.queue.empty() && n < kBatchEvents && script.size() < kBatchBytes) {
      if (n++) script += ',';
      script += p.queue.front();
      p.queue.pop_front();
    }
  }
  script += "]);";
  webkit_web_view_evaluate_javascript(p.view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, batch_done, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void start_event_pump(WebKitWebView* view) {
  auto& p = pump();
  std::lock_guard lock(p.mu);
  p.view = view;
  schedule_locked(p);
}

void queue_window_event(const std::string& name, std::string payload_json) {
  std::string item;
  item.reserve(name.size() + payload_json.size() + 8);
  item += '[';
  item += Json(name).dump();
  item += ',';
  item += payload_json;
  item += ']';
  auto& p = pump();
  std::lock_guard lock(p.mu);
  p.queue.push_back(std::move(item));
  schedule_locked(p);
}

}  // namespace morvane::window
