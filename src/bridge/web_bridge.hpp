// The web bridge: the loopback server through which a browser holding the token reaches the
// commands and events of the window, loads the interface's files, and through which the window
// shows project thumbnails.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::bridge {

// What every route of the bridge shares. Fixed once the bridge has started.
struct BridgeState {
  std::optional<std::string> token;  // the access token; none: the token routes refuse
  std::shared_ptr<projects::ProjectRegistry> registry;
};

// Binds 127.0.0.1:$MORVANE_PORT (0 or an invalid value: any free port), reads $MORVANE_WEB_TOKEN,
// prints the start line when a token is configured, registers bridge_state and bridge_port, and
// starts serving on the run time. Returns the bound port. Throws Error (the system's error text)
// when the listener cannot be bound. Called once per process.
std::uint16_t start_web_bridge(std::shared_ptr<projects::ProjectRegistry> registry);

// The registered bridge state, or null before the bridge started.
const BridgeState* bridge_state();
// The port the bridge bound, 0 before it started.
std::uint16_t bridge_port();

// The requested port from the value of MORVANE_PORT: an optional "+" and decimal digits up to
// 65535; anything else (also no value) is 0.
std::uint16_t requested_port(const char* value);
// The access token from the value of MORVANE_WEB_TOKEN: kept unchanged when it is UTF-8 text of at
// least 16 bytes, otherwise none.
std::optional<std::string> configured_token(const char* value);

}  // namespace morvane::bridge
