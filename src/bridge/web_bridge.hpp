// The web bridge: the loopback server through which a browser holding the token reaches the
// commands and events of the window.
#pragma once
#include <cstdint>
#include <memory>

namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::bridge {

// Binds 127.0.0.1:$MORVANE_PORT (0: any free port), reads $MORVANE_WEB_TOKEN, prints the start
// line when a token is configured, and starts serving on the run time. Returns the bound port.
// Throws Error when the listener cannot be bound.
std::uint16_t start_web_bridge(std::shared_ptr<projects::ProjectRegistry> registry);

// The port the bridge bound, 0 before it started.
std::uint16_t bridge_port();

}  // namespace morvane::bridge
