// The request guard in front of every route of a preview server: only requests for the server's
// own project (or the page bridge script), addressed to the loopback host on the server's own
// port, are answered; cross-origin reading is granted only to the interface's own origins.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.hpp"

namespace morvane::servers {

// The web bridge's port as setup handed it over (0 until then).
void set_web_bridge_port(std::uint16_t port);
std::uint16_t web_bridge_port();

// The origins of the interface: the window's custom scheme in its three forms, the interface's
// development server in development builds, and the web bridge once it has bound.
std::vector<std::string> allowed_origins();
bool is_allowed_origin(std::string_view origin);

// Whether a raw (still percent-encoded) request path belongs to the project's server.
bool is_admitted_path(std::string_view raw_path, std::string_view project_id);

// The guard middleware of the server of `project_id` on `port`.
net::Middleware preview_guard(std::string project_id, std::uint16_t port);

}  // namespace morvane::servers
