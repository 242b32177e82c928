// The router and the small text helpers of the HTTP server (no Beast here).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "net/http_server.hpp"

#include "core/text.hpp"

namespace morvane::net {

namespace asio = boost::asio;

namespace {

using text::ascii_iequals;

// Empty segments are kept: "/a/b" gives "", "a", "b" and "/a/" gives "", "a", "". Patterns and
// request paths both pass through here, so the leading empty segments match each other and a
// trailing slash makes a different path.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_capture(const std::string& seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}
// A rest capture, as in "{*path}", also passes is_capture, so route() must test for this form
// first.
bool is_rest_capture(const std::string& seg) {
  return is_capture(seg) && seg.size() >= 3 && seg[1] == '*';
}

}  // namespace

// Returns the first match, ignoring case. The pointer leads into `headers` and is good only until
// that list changes.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

// Erases every header of that name, whatever its case, before appending, so exactly one value
// remains.
void Response::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return &v;
  }
  return nullptr;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::with_body(int status, std::string content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

// Routes are tried in the order they were added, and the first one fitting both path and method
// runs.
Router& Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back(Route{std::move(method), split_segments(pattern), std::move(handler)});
  return *this;
}

Router& Router::wrap(Middleware middleware) {
  middlewares_.push_back(std::move(middleware));
  return *this;
}

// Compares the undecoded path segment by segment. A path that fits under another method only is
// remembered, so the answer can be 405 instead of 404.
asio::awaitable<Response> Router::route(Request& request) const {
  auto segments = split_segments(request.raw_path);
  bool path_known = false;
  std::string allowed;
  for (const auto& r : routes_) {
    std::map<std::string, std::string> params;
    bool match = true;
    std::size_t i = 0;
    for (; i < r.segments.size(); ++i) {
      const auto& pat = r.segments[i];
      if (is_rest_capture(pat)) {
        std::string rest;
        for (std::size_t k = i; k < segments.size(); ++k) {
          if (k > i) rest += '/';
          rest += segments[k];
        }
        // With "/files/{*path}", "/files/a/b" captures "a/b", while "/files" and "/files/" don't
        // match. The substr drops "{*" and "}".
        if (i >= segments.size() || rest.empty()) match = false;
        else params[pat.substr(2, pat.size() - 3)] = std::move(rest);
        // Counts the whole path as consumed, so the length check after the loop passes.
        i = segments.size();
        break;
      }
      if (i >= segments.size()) {
        match = false;
        break;
      }
      if (is_capture(pat)) {
        // A capture needs text: "/items/" does not match "/items/{id}".
        if (segments[i].empty()) {
          match = false;
          break;
        }
        params[pat.substr(1, pat.size() - 2)] = segments[i];
      } else if (pat != segments[i]) {
        match = false;
        break;
      }
    }
    // An `i` short of the segment count means the path is longer than the pattern.
    if (!match || i != segments.size()) continue;
    path_known = true;
    if (r.method != request.method) {
      if (!allowed.empty()) allowed += ",";
      allowed += r.method;
      continue;
    }
    // Captures are decoded only for the route that runs; text that is not UTF-8 after decoding
    // cannot name anything the program serves.
    for (auto& [k, v] : params) {
      // Decoding comes after splitting, so "a%2Fb" stays one segment and reaches the handler as
      // "a/b". A bad value ends the request with 400; later routes are not tried.
      v = text::percent_decode(v);
      if (!text::is_valid_utf8(v)) co_return Response::empty(400);
    }
    request.params = std::move(params);
    co_return co_await r.handler(request);
  }
  if (path_known) {
    Response res = Response::empty(405);
    res.set_header("allow", allowed);
    co_return res;
  }
  co_return Response::empty(404);
}

asio::awaitable<Response> Router::handle(Request& request) const {
  // Build the chain from the innermost (the routes) outwards.
  Handler next = [this](Request& req) { return route(req); };
  // Each pass wraps what was built so far, so the middleware added last runs first: adding A, then
  // B gives B(A(routes)). A middleware that doesn't call `inner` stops the request there.
  for (const auto& mw : middlewares_) {
    next = [mw, inner = std::move(next)](Request& req) { return mw(req, inner); };
  }
  co_return co_await next(request);
}

// A repeated name keeps its last value, and a name without "=" maps to empty text: "a=1&a=2&b"
// gives a=2 and b="".
std::map<std::string, std::string> parse_form(std::string_view query) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view s) {
    // Plus signs become spaces before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // gives "a b+c".
    std::string plus(s);
    for (auto& c : plus) {
      if (c == '+') c = ' ';
    }
    return text::percent_decode(plus);
  };
  std::size_t start = 0;
  // After a trailing "&" `start` equals the size; substr still accepts that and yields an empty
  // pair, which is skipped.
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    auto pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos
                                                                  : amp - start);
    if (!pair.empty()) {
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) out[decode(pair)] = "";
      else out[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// The match is exact and includes the port: for 8080, "localhost:8080" passes, but "localhost"
// alone does not.
bool is_loopback_host(std::string_view host_header, std::uint16_t port) {
  std::string p = std::to_string(port);
  return host_header == "127.0.0.1:" + p || host_header == "localhost:" + p;
}

bool is_loopback_host(const Request& request, std::uint16_t port) {
  const std::string* host = request.header("host");
  return host != nullptr && is_loopback_host(*host, port);
}

}  // namespace morvane::net
