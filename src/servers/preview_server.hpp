// The preview servers: one loopback HTTP server per project, started on the first request for
// that project's address and kept for the rest of the run. They serve the project's files (HTML
// with the page bridge script added), files at earlier git revisions, and the bridge script.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_server.hpp"

namespace morvane::servers {

// The folder of a registered project id, or nothing when the registry has no such project.
using ProjectLookup = std::function<std::optional<std::filesystem::path>(const std::string& id)>;

// Hands the preview servers where they look projects up and the web bridge's port (whose origin
// may read and frame their pages; 0: no bridge). Set once by setup; later calls are ignored.
// Before it no preview server is started.
void configure_preview_servers(ProjectLookup lookup, std::uint16_t web_bridge_port = 0);

// The project's preview address "http://127.0.0.1:<port>/p/<id>/", starting its server on the
// first call that finds the project. Never fails and never waits: an unknown project, no
// registry yet or a failed bind answer the address with the web bridge's port (0 before it has
// bound) and start nothing.
std::string ensure_preview_server(const std::string& id);

// "http://127.0.0.1:<port>/p/<id>/".
std::string preview_address(std::uint16_t port, const std::string& id);

// The full router of the server of `id` on `port`: the routes with the request guard around
// them. (Exposed so tests can serve it on a server of their own.)
net::Router preview_router(std::string id, std::uint16_t port, ProjectLookup lookup);

// The file route: the project file at `relative_path`, HTML injected unless `raw`.
boost::asio::awaitable<net::Response> serve_project_file(const ProjectLookup& lookup,
                                                         const std::string& id,
                                                         const std::string& relative_path, bool raw);

// The revision route: the file as stored in commit `rev` (4 to 40 hexadecimal digits).
boost::asio::awaitable<net::Response> serve_revision_file(const ProjectLookup& lookup,
                                                          const std::string& id,
                                                          const std::string& rev,
                                                          const std::string& path);

// The notice answered for a missing page at a revision.
inline constexpr std::string_view kMissingAtRevisionNotice =
    "<body style=\"font:15px system-ui;color:#888;display:grid;place-items:center;height:90vh\">"
    "This page didn't exist in this version.</body>";

// The Content-Security-Policy value of injected pages: only the interface's origins (and the
// page's own) may frame them.
std::string frame_ancestors_policy();

}  // namespace morvane::servers
