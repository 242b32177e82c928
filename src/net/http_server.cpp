// The HTTP/1.1 server on Boost.Beast: one coroutine per connection on its own strand, requests
// served one after the other, each handler raced against a watch on the socket so that a client
// that goes away cancels the handler at its current wait.
#include "core/text.hpp"
#include "net/http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace morvane::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Bytes the socket watch buffers ahead (a pipelined next request) before it stops reading.
constexpr std::size_t kReadAheadLimit = 64 * 1024;
// How long a connection whose request body was left unread is drained before it is closed, so
// that the client reads the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);

using Parser = http::request_parser<http::string_body>;

struct Connection {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)), body_signal(socket.get_executor()) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  asio::steady_timer body_signal;  // woken when the current request's body has been consumed
  bool body_consumed = false;
};


}  // namespace

namespace detail {

class BodySource {
 public:
  BodySource(std::shared_ptr<Connection> conn, std::shared_ptr<Parser> parser)
      : conn_(std::move(conn)), parser_(std::move(parser)) {}

  asio::awaitable<Request::BodyResult> read(std::string& out, std::size_t limit) {
    if (conn_->body_consumed) {
      if (too_large_) co_return Request::BodyResult::too_large;
      out = parser_->get().body();
      co_return Request::BodyResult::ok;
    }
    auto length = parser_->content_length();
    if (length && *length > limit) {
      too_large_ = true;
      co_return Request::BodyResult::too_large;
    }
    const auto& head = parser_->get();
    auto expect = head.find(http::field::expect);
    if (expect != head.end() && text::ascii_iequals(expect->value(), "100-continue") && !continued_) {
      continued_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(conn_->socket, asio::buffer(kContinue), asio::use_awaitable);
    }
    parser_->body_limit(limit);
    error_code ec;
    co_await http::async_read(conn_->socket, conn_->buffer, *parser_,
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      too_large_ = true;
      co_return Request::BodyResult::too_large;
    }
    if (ec) throw Error("couldn't read the request body", {os_error_text(ec)});
    conn_->body_consumed = true;
    conn_->body_signal.cancel();
    out = parser_->get().body();
    co_return Request::BodyResult::ok;
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Parser> parser_;
  bool too_large_ = false;
  bool continued_ = false;
};

}  // namespace detail

asio::awaitable<Request::BodyResult> Request::read_body(std::size_t limit) {
  if (!body_source_) co_return BodyResult::ok;
  co_return co_await body_source_->read(body, limit);
}

namespace {

// Waits until the request body is consumed, then reads ahead on the socket; returns when the
// client has closed or reset the connection. Cancelled when the handler finishes first.
asio::awaitable<void> watch_socket(std::shared_ptr<Connection> c) {
  error_code ec;
  while (!c->body_consumed) {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    c->body_signal.expires_at(asio::steady_timer::time_point::max());
    co_await c->body_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  for (;;) {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    if (c->buffer.size() >= kReadAheadLimit) {
      // Enough of the next request is here; stop reading until this one is answered.
      c->body_signal.expires_at(asio::steady_timer::time_point::max());
      co_await c->body_signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    std::size_t n = co_await c->socket.async_read_some(
        c->buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    c->buffer.commit(n);
  }
}

asio::awaitable<Response> run_handler(std::shared_ptr<const Router> router, Request& req) {
  try {
    co_return co_await router->handle(req);
  } catch (...) {
    co_return Response::empty(500);
  }
}

class ChunkWriter : public StreamWriter {
 public:
  explicit ChunkWriter(std::shared_ptr<Connection> c) : c_(std::move(c)) {}
  asio::awaitable<void> write(std::string_view data) override {
    if (data.empty()) co_return;  // an empty chunk would end the body
    co_await asio::async_write(c_->socket, http::make_chunk(asio::buffer(data)),
                               asio::use_awaitable);
  }

 private:
  std::shared_ptr<Connection> c_;
};

asio::awaitable<void> run_stream(Response& res, std::shared_ptr<Connection> c, bool& ok) {
  ChunkWriter writer(c);
  try {
    co_await res.stream(writer);
    ok = true;
  } catch (...) {
    ok = false;
  }
}

// Stops sending, then reads and drops what the client still sends for a moment before the socket
// closes, so that an unread request body does not turn the answer into a connection reset.
asio::awaitable<void> linger_close(std::shared_ptr<Connection> c) {
  error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(c->socket.get_executor());
  timer.expires_after(kLingerTime);
  auto drain = [](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    char scratch[16384];
    error_code ec;
    for (;;) {
      co_await c->socket.async_read_some(asio::buffer(scratch),
                                         asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  };
  co_await (drain(c) || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  c->socket.close(ec);
}

Request make_request(const http::request<http::string_body>& head) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  auto q = req.target.find('?');
  req.raw_path = req.target.substr(0, q);
  if (req.raw_path.empty()) req.raw_path = "/";
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  req.path = text::percent_decode(req.raw_path);
  for (const auto& f : head) {
    req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  return req;
}

// Writes a whole answer with the body type `Body`. A HEAD request gets the head a GET would get
// (its Content-Length included), without the body.
template <class Body>
asio::awaitable<void> write_answer(const std::shared_ptr<Connection>& c, Response& res,
                                   unsigned version, bool reusable, bool head_only,
                                   typename Body::value_type body, error_code& ec) {
  http::response<Body> out{static_cast<http::status>(res.status), version};
  for (auto& [k, v] : res.headers) out.insert(k, v);
  out.body() = std::move(body);
  out.keep_alive(reusable);
  out.prepare_payload();
  if (head_only) {
    http::response_serializer<Body> head{out};
    co_await http::async_write_header(c->socket, head, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(c->socket, out, asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Answers a request that is not served with a bare status, saying the connection closes.
asio::awaitable<void> refuse_request(const std::shared_ptr<Connection>& c, http::status status,
                                     unsigned version) {
  http::response<http::string_body> bad{status, version};
  bad.keep_alive(false);
  bad.prepare_payload();
  error_code ec;
  co_await http::async_write(c->socket, bad, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c,
                                       std::shared_ptr<const Router> router) {
  error_code ec;
  for (;;) {
    auto parser = std::make_shared<Parser>();
    parser->body_limit(boost::none);  // each handler sets its own limit when it reads the body
    co_await http::async_read_header(c->socket, c->buffer, *parser,
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec != http::error::end_of_stream && ec != asio::error::eof &&
          ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
        // A malformed request: answer it and close.
        co_await refuse_request(c, ec == http::error::header_limit
                                       ? http::status::request_header_fields_too_large
                                       : http::status::bad_request,
                                11);
      }
      c->socket.close(ec);
      co_return;
    }

    const auto& head = parser->get();
    if (head.count(http::field::host) > 1) {
      // Two Host headers name two hosts; which one a check read is anybody's guess, so such a
      // request is refused as malformed and the connection closed.
      co_await refuse_request(c, http::status::bad_request, head.version());
      if (parser->is_done()) c->socket.close(ec);
      else co_await linger_close(c);
      co_return;
    }
    Request req = make_request(head);
    c->body_consumed = parser->is_done();
    req.attach_body_source(std::make_shared<detail::BodySource>(c, parser));
    bool keep_alive = head.keep_alive();
    unsigned version = head.version();

    // The handler may catch its cancellation and end anyway; ending_cleanly keeps that from
    // escaping the race.
    auto raced = co_await (core::ending_cleanly(run_handler(router, req)) || watch_socket(c));
    if (raced.index() == 1) {
      // The client went away; the handler has been cancelled.
      c->socket.close(ec);
      co_return;
    }
    Response res = std::get<0>(std::move(raced));
    bool reusable = keep_alive && c->body_consumed;

    if (!res.stream) {
      if (res.shared_body) {
        // The body goes out from the shared buffer; `body_owner` keeps it alive until written.
        auto body_owner = std::move(res.shared_body);
        co_await write_answer<http::span_body<const char>>(
            c, res, version, reusable, req.method == "HEAD",
            http::span_body<const char>::value_type(body_owner->data(), body_owner->size()), ec);
      } else {
        co_await write_answer<http::string_body>(c, res, version, reusable, req.method == "HEAD",
                                                 std::move(res.body), ec);
      }
      if (ec) {
        c->socket.close(ec);
        co_return;
      }
      if (!reusable) {
        if (!c->body_consumed) co_await linger_close(c);
        else c->socket.close(ec);
        co_return;
      }
      continue;
    }

    // A streaming answer: the head now, then chunks as the stream produces them. The connection
    // closes when the stream ends.
    http::response<http::empty_body> out{static_cast<http::status>(res.status), version};
    for (auto& [k, v] : res.headers) out.insert(k, v);
    out.keep_alive(false);
    out.chunked(true);
    http::response_serializer<http::empty_body> sr{out};
    co_await http::async_write_header(c->socket, sr,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      c->socket.close(ec);
      co_return;
    }
    bool ok = false;
    auto streamed = co_await (core::ending_cleanly(run_stream(res, c, ok)) || watch_socket(c));
    if (streamed.index() == 0 && ok) {
      co_await asio::async_write(c->socket, http::make_chunk_last(),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    c->socket.close(ec);
    co_return;
  }
}

class Server : public HttpServer, public std::enable_shared_from_this<Server> {
 public:
  explicit Server(tcp::acceptor acceptor, std::uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}

  std::uint16_t port() const override { return port_; }

  void serve(Router router) override {
    auto shared = std::make_shared<const Router>(std::move(router));
    core::spawn_detached(acceptor_.get_executor(), accept_loop(shared_from_this(), shared),
                         "a local server's listener");
  }

  void stop() override {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->stopped_ = true;
      error_code ec;
      self->acceptor_.close(ec);
    });
  }

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<Server> self,
                                           std::shared_ptr<const Router> router) {
    asio::steady_timer pause(self->acceptor_.get_executor());
    while (!self->stopped_) {
      auto strand = asio::make_strand(core::io());
      auto [ec, socket] = co_await self->acceptor_.async_accept(
          strand, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (self->stopped_ || !self->acceptor_.is_open()) co_return;
        // Out of descriptors or a connection aborted before accept: try again shortly.
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      error_code nodelay_ec;
      socket.set_option(tcp::no_delay(true), nodelay_ec);
      auto conn = std::make_shared<Connection>(std::move(socket));
      core::spawn_detached(strand, serve_connection(conn, router), "a local server's connection");
    }
  }

  tcp::acceptor acceptor_;
  std::uint16_t port_;
  bool stopped_ = false;  // touched on the acceptor's strand only
};

}  // namespace

std::shared_ptr<HttpServer> HttpServer::bind(std::uint16_t port) {
  tcp::acceptor acceptor(asio::make_strand(core::io()));
  error_code ec;
  auto fail = [&](const error_code& e) -> Error {
    if (e.category() == boost::system::system_category()) return Error(os_error_text(e.value()));
    return Error(e.message());
  };
  acceptor.open(tcp::v4(), ec);
  if (ec) throw fail(ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) throw fail(ec);
  acceptor.listen(tcp::socket::max_listen_connections, ec);
  if (ec) throw fail(ec);
  auto local = acceptor.local_endpoint(ec);
  if (ec) throw fail(ec);
  return std::make_shared<Server>(std::move(acceptor), local.port());
}

}  // namespace morvane::net
