/*
 * Runs a WebSocket connection whose state is confined to one strand, so no mutex is needed.
 * connect() parses the URL, then resolves, connects and shakes hands on the strand before starting
 * a detached reader. The reader fills a queue, and a receiver takes messages from it, sleeping on
 * a timer that the reader cancels when something arrives. Public methods hop to the strand to do
 * their work, and shared ownership keeps the state alive until the last step using it has
 * finished.
 */
#include "net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <deque>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace morvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

// Everything below is touched only on the connection's strand.
struct WebSocketClient::Impl {
  explicit Impl(Strand s) : strand(s), ws(s) {}

  Strand strand;
  websocket::stream<beast::tcp_stream> ws;
  std::deque<Message> queue;
  bool ended = false;          // no further message will arrive
  std::string read_error;      // why the stream ended, when it ended by a failure
  bool writing = false;
  // Points into the running do_receive's frame, so it must be cleared before that timer is
  // destroyed.
  asio::steady_timer* waiter = nullptr;  // the receiver's timer, while one waits

  // Cancelling the timer only makes the receiver look again. Without a waiter nothing is lost,
  // since do_receive checks the queue and `ended` before it sleeps.
  void wake() {
    if (waiter) waiter->cancel();
  }

  // Closing the socket makes a pending read fail, which ends read_loop and releases its hold on
  // this object. A close error is ignored, as the connection is given up either way.
  void shut() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
    ended = true;
    queue.clear();
    wake();
  }
};

namespace {

// Holds `self` by value, so the state outlives the WebSocketClient until the last read returns.
asio::awaitable<void> read_loop(std::shared_ptr<WebSocketClient::Impl> self) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await self->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      self->ended = true;
      // These codes count as an ordinary end: a closing handshake, a TCP end without one, or the
      // socket closed on this side, during a read or before it. Other codes are kept as text for
      // receive() to throw.
      const bool clean = ec == websocket::error::closed || ec == asio::error::eof ||
                         ec == asio::error::operation_aborted ||
                         ec == asio::error::bad_descriptor;
      if (!clean) self->read_error = os_error_text(ec);
      self->wake();
      co_return;
    }
    self->queue.push_back(WebSocketClient::Message{
        self->ws.got_text() ? WebSocketClient::Kind::text : WebSocketClient::Kind::binary,
        beast::buffers_to_string(buffer.data())});
    self->wake();
  }
}

// Clears the pointer on every way out of the scope, exceptions included, so wake() never touches a
// dead timer.
struct WaiterReset {
  WebSocketClient::Impl* impl;
  ~WaiterReset() { impl->waiter = nullptr; }
};

// The steps below run on the connection's strand (co_spawn'ed there). They are named functions
// taking their inputs by value: coroutine lambdas with captures are not safe with g++ 12.

asio::awaitable<void> do_connect(std::shared_ptr<WebSocketClient::Impl> impl, std::string host,
                                 std::string port, std::string target, std::string host_header,
                                 WebSocketClient::Options options, std::string failure) {
  tcp::resolver resolver(impl->strand);
  auto [rec, results] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  // as_tuple returns errors as values, so each step can throw the same failure text with its own
  // cause.
  if (rec) throw Error(failure, {os_error_text(rec)});
  if (results.empty()) throw Error(failure, {"could not resolve to any address"});

  auto& tcp_stream = beast::get_lowest_layer(impl->ws);
  tcp_stream.expires_after(options.handshake_timeout);
  auto [cec, endpoint] =
      co_await tcp_stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  if (cec) throw Error(failure, {os_error_text(cec)});
  beast::error_code ignored;
  // Sends small messages without waiting to fill a packet. Failing to set this costs only delay,
  // so the error is ignored.
  tcp_stream.socket().set_option(tcp::no_delay(true), ignored);
  // From here the WebSocket stream keeps its own time limits.
  tcp_stream.expires_never();
  // No idle limit and no keep-alive pings: a quiet connection stays open for as long as the peer
  // keeps it.
  impl->ws.set_option(websocket::stream_base::timeout{options.handshake_timeout,
                                                      websocket::stream_base::none(), false});
  // A larger message makes the read fail, which ends the stream.
  impl->ws.read_message_max(options.max_message_size);
  auto [hec] =
      co_await impl->ws.async_handshake(host_header, target, asio::as_tuple(asio::use_awaitable));
  if (hec) throw Error(failure, {os_error_text(hec)});
  // The reader starts only now because the stream can't be read before the handshake is done.
  core::spawn_detached(impl->strand, read_loop(impl), "the browser connection's reader");
}

// `text` lives in the coroutine frame because the write buffer only refers to it.
asio::awaitable<void> do_send(std::shared_ptr<WebSocketClient::Impl> impl, std::string text) {
  if (impl->ended) throw Error("the WebSocket connection is closed");
  // Beast allows one write at a time. Nothing suspends between this test and setting the flag, so
  // two senders on the strand can't both pass.
  if (impl->writing) throw Error("a WebSocket message is already being sent");
  impl->writing = true;
  impl->ws.text(true);
  auto [ec, n] =
      co_await impl->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  // Reset before the error is looked at, so a failed send doesn't block later ones.
  impl->writing = false;
  if (ec) throw Error(os_error_text(ec));
}

// The order of the checks matters: queued messages first, then the end of the stream, then the
// deadline. So messages read before the end are still handed out, and a deadline already past
// works as a poll.
asio::awaitable<std::optional<WebSocketClient::Message>> do_receive(
    std::shared_ptr<WebSocketClient::Impl> impl, std::chrono::steady_clock::time_point deadline) {
  if (impl->waiter) throw Error("a WebSocket message is already being awaited");
  asio::steady_timer timer(impl->strand);
  for (;;) {
    if (!impl->queue.empty()) {
      WebSocketClient::Message m = std::move(impl->queue.front());
      impl->queue.pop_front();
      co_return m;
    }
    if (impl->ended) {
      if (!impl->read_error.empty()) throw Error(impl->read_error);
      co_return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) throw WebSocketTimeout();
    timer.expires_at(deadline);
    impl->waiter = &timer;
    WaiterReset reset{impl.get()};
    // Expiry and wake() both lead back to the top of the loop, which decides what happened.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    // The caller gave up (its task was cancelled): stop here, leaving the queue as it is.
    auto cs = co_await asio::this_coro::cancellation_state;
    // wake() also cancels the timer, so the wait's error can't tell a cancelled task from a new
    // message; the cancellation state can.
    if (cs.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketClient::~WebSocketClient() { close(); }

asio::awaitable<std::unique_ptr<WebSocketClient>> WebSocketClient::connect(std::string url) {
  co_return co_await connect(std::move(url), Options{});
}

asio::awaitable<std::unique_ptr<WebSocketClient>> WebSocketClient::connect(std::string url,
                                                                           Options options) {
  const std::string failure = "couldn't open the WebSocket connection to " + url;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme() != "ws" || !parsed->has_authority()) {
    throw Error(failure, {"not a ws:// address"});
  }
  std::string host = parsed->host_type() == boost::urls::host_type::ipv6
                         ? parsed->host_ipv6_address().to_string()
                         : std::string(parsed->host());
  std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
  std::string target = std::string(parsed->encoded_path());
  if (target.empty()) target = "/";
  if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());
  std::string host_header = std::string(parsed->encoded_host_and_port());

  auto impl = std::make_shared<Impl>(asio::make_strand(core::io()));
  // If this throws, no client object is made and the state is released with its last owner.
  co_await core::run_on(impl->strand,
                        do_connect(impl, std::move(host), std::move(port), std::move(target),
                                   std::move(host_header), options, failure));
  // The constructor is private, so make_unique can't be used.
  co_return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(impl)));
}

asio::awaitable<void> WebSocketClient::send_text(std::string text) {
  co_await core::run_on(impl_->strand, do_send(impl_, std::move(text)));
}

// The coroutine gets its own reference to the state, so destroying the client during the wait
// doesn't free it.
asio::awaitable<std::optional<WebSocketClient::Message>> WebSocketClient::receive(
    std::chrono::steady_clock::time_point deadline) {
  co_return co_await core::run_on(impl_->strand, do_receive(impl_, deadline));
}

void WebSocketClient::close() noexcept {
  if (!impl_) return;
  try {
    // Posted, so this returns before the socket is closed. The lambda's own reference lets the
    // destructor call close() and finish first.
    asio::post(impl_->strand, [impl = impl_] { impl->shut(); });
  } catch (...) {
    report_error("couldn't close a WebSocket connection");
  }
}

}  // namespace morvane::net
