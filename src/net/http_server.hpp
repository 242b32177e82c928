// The loopback HTTP server and its router, shared by the program's local servers (the web bridge,
// the preview servers, the tool page server). Handlers are coroutines on the shared run time.
// Beast stays inside http_server.cpp: this header is plain C++ and Asio's awaitable only.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::net {

namespace detail {
class BodySource;
}

// One request as the router and the handlers see it.
class Request {
 public:
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // the raw request target ("/a%20b?x=1")
  std::string raw_path;  // the path part of the target, still percent-encoded ("/" when empty)
  std::string path;      // raw_path percent-decoded
  std::string query;     // the text after the first "?", raw; empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;      // filled by read_body
  std::map<std::string, std::string> params;  // route captures, percent-decoded

  // The first header of that name (case-insensitive), or null.
  const std::string* header(std::string_view name) const;

  enum class BodyResult { ok, too_large };
  // Reads the whole body into `body`, at most `limit` bytes. Answers a pending
  // "Expect: 100-continue" first. Reading twice is harmless. Throws when the connection fails.
  boost::asio::awaitable<BodyResult> read_body(std::size_t limit);

  // Wires the request to its connection (server use only).
  void attach_body_source(std::shared_ptr<detail::BodySource> source) {
    body_source_ = std::move(source);
  }

 private:
  std::shared_ptr<detail::BodySource> body_source_;
};

// Writes the body of a streaming response piece by piece.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Sends one piece and waits until the socket took it. Throws when the client has gone.
  virtual boost::asio::awaitable<void> write(std::string_view data) = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, sent as the body instead of `body`, straight from this shared buffer (a body kept
  // in memory and sent to many clients is never copied per answer).
  std::shared_ptr<const std::string> shared_body;
  // When set, the body is produced by this coroutine after the head has been sent (chunked).
  // The coroutine is cancelled at its current wait when the client disconnects.
  std::function<boost::asio::awaitable<void>(StreamWriter&)> stream;

  // Sets a header, replacing every earlier value of that name (case-insensitive).
  void set_header(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;

  // A bare status with an empty body and no content type.
  static Response empty(int status);
  static Response with_body(int status, std::string content_type, std::string body);
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
// Wraps the whole router: gets the request and the rest of the router.
using Middleware = std::function<boost::asio::awaitable<Response>(Request&, const Handler& next)>;

// Routes by exact path pattern and method. Patterns are absolute paths whose segments are
// literals, "{name}" (one non-empty segment) or, last, "{*name}" (the rest of the path, at least one
// character). Matching uses the raw (percent-encoded) path; captured values are percent-decoded.
// No matching path: 404; a matching path with another method: 405; both with an empty body.
class Router {
 public:
  Router& add(std::string method, std::string pattern, Handler handler);
  // Wraps everything, the 404 and 405 answers included. Later calls wrap earlier ones.
  Router& wrap(Middleware middleware);

  boost::asio::awaitable<Response> handle(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  boost::asio::awaitable<Response> route(Request& request) const;

  std::vector<Route> routes_;
  std::vector<Middleware> middlewares_;
};

// A bound loopback listener. Binding happens at once (so the port is known and a taken port is
// an error before anything serves); serving starts with serve().
class HttpServer {
 public:
  // Binds 127.0.0.1:port (0: a free port chosen by the system). Throws Error with the system's
  // error text when the port cannot be bound.
  static std::shared_ptr<HttpServer> bind(std::uint16_t port);
  virtual ~HttpServer() = default;

  virtual std::uint16_t port() const = 0;
  // Starts accepting on the run time (core::io()) and serves every connection with the router
  // until stop() or the end of the process.
  virtual void serve(Router router) = 0;
  // Closes the listener; connections in flight finish on their own.
  virtual void stop() = 0;
};

// Reads form-encoded pairs ("a=1&b=x+y"): "+" is a space, escapes are decoded, a later duplicate
// key replaces an earlier one, a pair without "=" has an empty value.
std::map<std::string, std::string> parse_form(std::string_view query);
// True only when the Host header value is exactly "127.0.0.1:<port>" or "localhost:<port>".
bool is_loopback_host(std::string_view host_header, std::uint16_t port);
// The same for a request (a missing Host header is false).
bool is_loopback_host(const Request& request, std::uint16_t port);

}  // namespace morvane::net
