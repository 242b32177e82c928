#include "servers/request_guard.hpp"

#include <atomic>

#include "core/text.hpp"
#include "servers/page_bridge.hpp"

namespace morvane::servers {

namespace {

// The desktop window's custom scheme "morvane" (the embedded interface is served from
// morvane://localhost/), as the window's own origin and as web views present it over http(s).
constexpr std::string_view kWindowOrigin = "morvane://localhost";
constexpr std::string_view kWindowHttpOrigin = "http://morvane.localhost";
constexpr std::string_view kWindowHttpsOrigin = "https://morvane.localhost";

std::atomic<std::uint16_t> g_web_bridge_port{0};


}  // namespace

void set_web_bridge_port(std::uint16_t port) { g_web_bridge_port.store(port); }
std::uint16_t web_bridge_port() { return g_web_bridge_port.load(); }

std::vector<std::string> allowed_origins() {
  std::vector<std::string> out;
  out.emplace_back(kWindowOrigin);
  out.emplace_back(kWindowHttpOrigin);
  out.emplace_back(kWindowHttpsOrigin);
#ifdef MORVANE_DEV_BUILD
  // The interface's development server; a release build must not trust any local page that
  // happens to be served on that port.
  out.push_back("http://localhost:1420");
#endif
  if (std::uint16_t port = web_bridge_port(); port != 0) {
    out.push_back("http://127.0.0.1:" + std::to_string(port));
  }
  return out;
}

bool is_allowed_origin(std::string_view origin) {
  for (const auto& o : allowed_origins()) {
    if (o == origin) return true;
  }
  return false;
}

bool is_admitted_path(std::string_view raw_path, std::string_view project_id) {
  if (raw_path == kBridgeScriptPath) return true;
  for (std::string_view family : {"/p/", "/v/"}) {
    if (raw_path.size() >= family.size() + project_id.size() + 1 &&
        raw_path.substr(0, family.size()) == family &&
        raw_path.substr(family.size(), project_id.size()) == project_id &&
        raw_path[family.size() + project_id.size()] == '/') {
      return true;
    }
  }
  return false;
}

net::Middleware preview_guard(std::string project_id, std::uint16_t port) {
  return [project_id = std::move(project_id), port](
             net::Request& req, const net::Handler& next) -> boost::asio::awaitable<net::Response> {
    const std::string& raw = req.raw_path.empty() ? std::string("/") : req.raw_path;
    if (!is_admitted_path(raw, project_id) || !net::is_loopback_host(req, port)) {
      co_return net::Response::empty(403);
    }
    // A NUL, sent as is or as "%00", ends a name at the system call or in the repository's C
    // interface: "index.html%00.png" would be the page answered as a picture.
    if (req.path.find('\0') != std::string::npos || raw.find('\0') != std::string::npos) {
      co_return net::Response::empty(403);
    }
    std::optional<std::string> origin;
    if (const std::string* o = req.header("origin"); o != nullptr && text::is_visible_ascii(*o)) origin = *o;
    net::Response res = co_await next(req);
    if (origin && is_allowed_origin(*origin)) {
      res.set_header("Access-Control-Allow-Origin", *origin);
      res.set_header("Vary", "Origin");
    }
    co_return res;
  };
}

}  // namespace morvane::servers
