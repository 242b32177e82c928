// The routes of the web bridge, apart from its start so that they can be served on a test port.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "bridge/web_bridge.hpp"
#include "net/http_server.hpp"

namespace morvane::events {
class EventReceiver;
}

namespace morvane::bridge {

// Largest call body the bridge buffers.
inline constexpr std::size_t kMaxCallBody = 2 * 1024 * 1024;
// An idle event stream gets a keep-alive comment this long after its last frame.
inline constexpr std::chrono::seconds kKeepAliveInterval{15};

// The five routes in their order, wrapped in the Host guard for `port`; the interface's files
// come from `ui_dist_dir` (the program passes the folder fixed at build time).
net::Router bridge_router(std::shared_ptr<const BridgeState> state, std::uint16_t port,
                          std::filesystem::path ui_dist_dir);

// Writes the receiver's messages as server-sent-event frames until the channel closes; after
// `keep_alive` without a frame it writes the keep-alive comment. A receiver that fell behind
// goes on silently with the oldest message the channel still holds.
boost::asio::awaitable<void> stream_events(events::EventReceiver& receiver, net::StreamWriter& out,
                                           std::chrono::steady_clock::duration keep_alive);

// One "data: " line per line of the message, then the blank line that ends the frame.
std::string event_frame(std::string_view message);

}  // namespace morvane::bridge
