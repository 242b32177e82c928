/*
 * Passes named JSON events to one replaceable window callback. publish_event drops a malformed
 * name, or an event that comes while no callback is set.
 */
#include "app/event_bus.hpp"

#include <mutex>

#include "core/json.hpp"

namespace morvane::app {

namespace {

std::mutex& emitter_mutex() {
  static std::mutex m;
  return m;
}

WindowEmitter& emitter() {
  static WindowEmitter* e = new WindowEmitter();
  return *e;
}

}  // namespace

void set_window_emitter(WindowEmitter e) {
  std::lock_guard lock(emitter_mutex());
  emitter() = std::move(e);
}

bool is_window_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // ASCII only: "claude-exit" passes, "a.b" does not.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void publish_event(std::string_view name, const Json& payload) {
  // TODO(event channel): the browser road is added with the web bridge.
  if (!is_window_event_name(name)) return;
  WindowEmitter e;
  {
    // Copied so the call runs unlocked: the callback may publish or replace the emitter without
    // deadlock, and a slow one holds up no other publisher.
    std::lock_guard lock(emitter_mutex());
    e = emitter();
  }
  if (e) {
    try {
      e(std::string(name), payload);
    } catch (...) {
    }
  }
}

}  // namespace morvane::app
