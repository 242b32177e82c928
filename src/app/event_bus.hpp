// The event bus: every message from the core to the interface goes through publish_event. It goes
// to the window (through the emitter the desktop host installs) and, once a browser has subscribed,
// to the broadcast channel that the web bridge streams as server-sent events.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::app {

// Callable from any thread; never waits, never fails towards the caller.
void publish_event(std::string_view name, const Json& payload);

// The window side of the bus: installed once by the desktop host. Called on the publishing thread
// with names that pass is_window_event_name.
using WindowEmitter = std::function<void(const std::string& name, const Json& payload)>;
void set_window_emitter(WindowEmitter emitter);

// Event names the window accepts: letters, digits, "-", "/", ":" and "_", not empty.
bool is_window_event_name(std::string_view name);

}  // namespace morvane::app
