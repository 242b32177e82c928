/*
 * Leads from a browser's profile folder to the WebSocket address of its page. The port read from
 * the profile goes into one GET on the loopback address, and the JSON that comes back is searched
 * for a page target. While the reply arrives, everything received so far is examined again after
 * each read, until the body is complete or the peer closes. The steps share no state; the caller
 * passes each result on to the next.
 */
#include "render/devtools_endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <fstream>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::render {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::optional<std::uint16_t> read_devtools_port(const std::filesystem::path& profile_dir) {
  std::ifstream in(profile_dir / "DevToolsActivePort");
  std::string first;
  // The browser writes the port and then its browser target's path; a file without the line
  // break after the port is still being written.
  if (!std::getline(in, first) || in.eof()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), port);
  // from_chars stops at the first character that is not a digit, so comparing end refuses "9222x",
  // and 70000 fails because it doesn't fit in 16 bits. Port 0 can't be connected to.
  if (ec != std::errc() || end != first.data() + first.size() || port == 0) return std::nullopt;
  return port;
}

// The path goes in as it stands, so it must already be a valid request target. Nothing asks the
// server to close the connection, which is why the reply's end is found from its length header.
std::string devtools_request(std::uint16_t port, std::string_view path) {
  std::string r = "GET ";
  r += path;
  r += " HTTP/1.1\r\nHost: 127.0.0.1:";
  r += std::to_string(port);
  r += "\r\n\r\n";
  return r;
}

namespace {

// An unsigned decimal number: digits only after an optional "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  // from_chars takes no plus sign itself. Just one is removed, so "+12" reads as 12 and "++12" is
  // refused.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

// Keeps nothing between calls: received must hold the whole reply from its first byte, not just
// the newest chunk. With closed set it always gives a value, which exchange relies on.
std::optional<std::string> devtools_reply_body(std::string_view received, bool closed) {
  const auto header_end = received.find("\r\n\r\n");
  if (header_end == std::string_view::npos) {
    if (closed) return std::string();
    return std::nullopt;
  }
  std::string_view body = received.substr(header_end + 4);
  if (closed) return std::string(body);

  // The cut leaves the last header line without a line break, so the loop below must also handle a
  // line that ends with the text.
  std::string_view header = received.substr(0, header_end);
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t nl = header.find('\n', pos);
    std::string_view line = header.substr(pos, nl == std::string_view::npos ? header.npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view name = "content-length:";
    if (line.size() >= name.size()) {
      if (text::ascii_iequals(line.substr(0, name.size()), name)) {
        // Only the first such line counts.
        auto n = parse_length(line.substr(name.size()));
        // With a length of 10, nine body bytes mean read on and ten complete the reply. An
        // unreadable length also means read on, so that only the peer's closing ends the reply.
        if (!n || body.size() < *n) return std::nullopt;
        return std::string(body);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // No length header: the body's end can't be told until the peer closes.
  return std::nullopt;
}

namespace {

// Takes path by value because the coroutine's body runs later than the call, when a caller's
// string might be gone.
asio::awaitable<std::string> exchange(std::uint16_t port, std::string path) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  auto [cec] = co_await socket.async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::as_tuple(asio::use_awaitable));
  if (cec) throw Error(os_error_text(cec));
  // Kept in a named variable because asio::buffer only points at the bytes, which must outlive the
  // write.
  std::string request = devtools_request(port, path);
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(request),
                                              asio::as_tuple(asio::use_awaitable));
  if (wec) throw Error(os_error_text(wec));
  std::string received;
  char chunk[8192];
  for (;;) {
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(chunk),
                                                    asio::as_tuple(asio::use_awaitable));
    if (rec == asio::error::eof) {
      co_return *devtools_reply_body(received, true);
    }
    if (rec) throw Error(os_error_text(rec));
    received.append(chunk, n);
    // Checked after each read, since a server that keeps the connection open would never bring the
    // loop to eof.
    if (auto body = devtools_reply_body(received, false)) co_return std::move(*body);
  }
}

}  // namespace

asio::awaitable<std::string> devtools_targets(std::uint16_t port, std::string path,
                                              std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto reply = exchange(port, std::move(path));
  auto timer = core::pause(limit);
  // The first side to succeed ends the wait and cancels the other; index 1 means the timer ran out
  // first.
  auto result = co_await (std::move(reply) || std::move(timer));
  if (result.index() == 1) throw Error("Chrome didn't answer");
  co_return std::get<0>(std::move(result));
}

std::optional<std::string> page_target_address(std::string_view body) {
  auto list = json::parse(body);
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& target : *list) {
    if (!target.is_object()) continue;
    auto type = target.find("type");
    // The string test comes before get, which would throw on a value of another type. Targets of
    // other types are passed over.
    if (type == target.end() || !type->is_string() || type->get<std::string>() != "page") continue;
    auto url = target.find("webSocketDebuggerUrl");
    // The search ends at the first page even when it has no usable address; a later page is not
    // taken in its place.
    if (url == target.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace morvane::render
