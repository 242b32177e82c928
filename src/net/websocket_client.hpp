// A WebSocket client connection (plain ws:// over TCP), used for the private browser's DevTools
// socket. Beast stays inside the .cpp; this header only needs Asio's awaitable.
//
// The connection reads on its own: a reader on the connection's strand takes every message as it
// arrives and queues it, and receive() hands the queued messages out one at a time. So a caller
// that stops waiting (a time limit, a cancelled task) never leaves a half-read frame behind, and
// the next receive() simply continues with the next message. Ping frames are answered by the
// client itself; ping, pong and close frames are never handed out.
//
// One sender and one receiver may use a connection at the same time; all methods may be called
// from any thread of the run time.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace morvane::net {

// Thrown by WebSocketClient::receive when its deadline passes before a message arrives.
class WebSocketTimeout : public Error {
 public:
  WebSocketTimeout() : Error("timed out waiting for a WebSocket message") {}
};

class WebSocketClient {
 public:
  enum class Kind { text, binary };
  struct Message {
    Kind kind = Kind::text;
    std::string data;
  };
  struct Options {
    // The largest message accepted whole. DevTools replies carry whole screenshots and PDFs as
    // Base64 text in one message, so the default is far above any of those.
    std::size_t max_message_size = std::size_t{1} << 30;
    // Connecting and the opening handshake together.
    std::chrono::milliseconds handshake_timeout{10000};
  };

  // Connects to a "ws://host[:port]/path" address and performs the opening handshake (no
  // sub-protocol, no extra headers). Throws Error ("couldn't open the WebSocket connection to
  // {url}" with the network's error as cause).
  static boost::asio::awaitable<std::unique_ptr<WebSocketClient>> connect(std::string url,
                                                                           Options options);
  static boost::asio::awaitable<std::unique_ptr<WebSocketClient>> connect(std::string url);

  // Drops the connection (as close()).
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Sends one text message and waits until it has been written out. Throws Error when the
  // connection is closed or broken.
  boost::asio::awaitable<void> send_text(std::string text);

  // The next message; nothing once the stream has ended (the peer closed the connection, with or
  // without a closing handshake, or close() was called) and every queued message was taken.
  // Throws Error with the network's error when reading failed, and WebSocketTimeout when
  // `deadline` passes first (the connection stays usable).
  boost::asio::awaitable<std::optional<Message>> receive(
      std::chrono::steady_clock::time_point deadline);

  // Closes the TCP connection at once: no closing handshake; unread messages are discarded.
  // Never fails; later sends fail and later receives report the end of the stream.
  void close() noexcept;

  struct Impl;

 private:
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvane::net
