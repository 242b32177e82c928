#include "bridge/web_bridge.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bridge/routes.hpp"
#include "core/text.hpp"
#include "net/http_server.hpp"

namespace morvane::bridge {

namespace {

// Once-set process-wide values: written during start-up before serving begins, read without a
// lock afterwards.
std::atomic<const BridgeState*> g_state{nullptr};
std::atomic<std::uint16_t> g_port{0};

}  // namespace

std::uint16_t requested_port(const char* value) {
  if (value == nullptr) return 0;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return 0;
  }
  return static_cast<std::uint16_t>(n);
}

std::optional<std::string> configured_token(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (v.size() < 16 || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::uint16_t start_web_bridge(std::shared_ptr<projects::ProjectRegistry> registry) {
  // 1.-4. Bind the loopback listener; a port that cannot be bound is the caller's error.
  auto server = net::HttpServer::bind(requested_port(std::getenv("MORVANE_PORT")));
  std::uint16_t port = server->port();

  // 5. The token. The start line is the address the user opens as it is, so it carries the
  // token (percent-encoded) in its query; this line is the only place the token is ever written.
  auto state = std::make_shared<BridgeState>();
  state->token = configured_token(std::getenv("MORVANE_WEB_TOKEN"));
  if (state->token) {
    std::string line = "[morvane] web bridge on http://127.0.0.1:" + std::to_string(port) +
                       "/__morvane/ui/?token=" + text::percent_encode(*state->token) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // 6.-8. The shared state and the port, each set once.
  state->registry = std::move(registry);
  const BridgeState* expected = nullptr;
  auto* kept = new BridgeState(*state);  // lives for the whole process
  if (!g_state.compare_exchange_strong(expected, kept)) delete kept;
  std::uint16_t no_port = 0;
  g_port.compare_exchange_strong(no_port, port);

  // 9.-10. The routes behind the Host guard, served on the run time until the process ends.
  server->serve(bridge_router(state, port, MORVANE_UI_DIST_DIR));
  return port;
}

const BridgeState* bridge_state() { return g_state.load(); }

std::uint16_t bridge_port() { return g_port.load(); }

}  // namespace morvane::bridge
