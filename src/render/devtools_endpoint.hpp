// Finding the DevTools address of a freshly started browser's page: the port the browser chose
// (it writes it into "DevToolsActivePort" in its profile folder when started with
// --remote-debugging-port=0), then its target list "/json/list" over one small hand-written
// HTTP/1.1 exchange on 127.0.0.1.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::render {

// The port in the first line of `<profile>/DevToolsActivePort`, or nothing while the file is
// missing or not complete yet.
std::optional<std::uint16_t> read_devtools_port(const std::filesystem::path& profile_dir);

// The request bytes: "GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".
std::string devtools_request(std::uint16_t port, std::string_view path);

// The body of a reply once it is complete: the header has ended and the body has reached the
// first "content-length:" header's value. When `closed` (the peer ended the connection) the body
// so far is the reply, or empty text when the header never ended. Nothing: read on.
std::optional<std::string> devtools_reply_body(std::string_view received, bool closed);

// One exchange with the browser's DevTools HTTP endpoint: the reply's body whatever its status.
// The whole exchange is bounded by `limit` ("Chrome didn't answer"); network failures throw the
// socket's error.
boost::asio::awaitable<std::string> devtools_targets(
    std::uint16_t port, std::string path,
    std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// The "webSocketDebuggerUrl" of the first target of type "page" in a target list, or nothing
// (not JSON, not an array, no page target, or the first page target has no string address).
std::optional<std::string> page_target_address(std::string_view body);

}  // namespace morvane::render
