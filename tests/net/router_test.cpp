/*
 * Checks request routing without sockets, and the small parsers around it. The routing tests build
 * a Request by hand, pass it through a Router to handlers that echo their captures, and block on
 * the resulting coroutine, so status, headers and body can be compared directly. The runtime is
 * started once before the first of them. The helper tests call percent decoding, form parsing and
 * the loopback host check as plain functions.
 */
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_server.hpp"

using namespace morvane;
using net::Request;
using net::Response;

namespace {

class RouterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(2); }

  static Request make(std::string method, std::string raw_path) {
    Request r;
    r.method = std::move(method);
    r.target = raw_path;
    // Route literals match this undecoded form, so /__morvane/%65vents is a 404 although its
    // decoded path names a route.
    r.raw_path = raw_path;
    r.path = text::percent_decode(raw_path);
    return r;
  }

  // Echoes the route's name and its captures.
  static net::Handler echo(std::string name) {
    // Captures name by value, because the handler lives on in the router after echo() returns.
    return [name](Request& req) -> boost::asio::awaitable<Response> {
      std::string out = name;
      for (const auto& [k, v] : req.params) out += " " + k + "=" + v;
      co_return Response::with_body(200, "text/plain", out);
    };
  }

  net::Router router() {
    net::Router r;
    r.add("GET", "/__morvane/thumb/{id}", echo("thumb"))
        .add("GET", "/__morvane/ui/", echo("index"))
        .add("GET", "/__morvane/ui/{*path}", echo("ui"))
        .add("POST", "/__morvane/call/{cmd}", echo("call"))
        .add("GET", "/__morvane/events", echo("events"));
    return r;
  }

  Response run(const net::Router& r, Request req) { return core::block_on(r.handle(req)); }
};

TEST_F(RouterTest, MatchesPatternsAndDecodesCaptures) {
  // Captures are split on the raw path and decoded afterwards: a%2Fb stays one segment and yields
  // a/b, while a/b is two and matches nothing under thumb. A known path with the wrong method is
  // 405, an unknown path 404.
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/__morvane/thumb/abc", 200, "thumb id=abc"},
      {"GET", "/__morvane/thumb/a%20b", 200, "thumb id=a b"},
      {"GET", "/__morvane/thumb/a%2Fb", 200, "thumb id=a/b"},
      {"GET", "/__morvane/thumb/", 404, ""},
      {"GET", "/__morvane/thumb/a/b", 404, ""},
      {"GET", "/__morvane/ui/", 200, "index"},
      {"GET", "/__morvane/ui", 404, ""},
      {"GET", "/__morvane/ui/x", 200, "ui path=x"},
      {"GET", "/__morvane/ui/fonts/a.woff2", 200, "ui path=fonts/a.woff2"},
      {"GET", "/__morvane/ui/%2e%2e/x", 200, "ui path=../x"},
      {"GET", "/__morvane/ui/..%5cx", 200, "ui path=..\\x"},
      {"GET", "/__morvane/ui//x", 200, "ui path=/x"},
      {"POST", "/__morvane/call/list_projects", 200, "call cmd=list_projects"},
      {"GET", "/__morvane/call/list_projects", 405, ""},
      {"POST", "/__morvane/events", 405, ""},
      {"OPTIONS", "/__morvane/ui/", 405, ""},
      {"GET", "/__morvane/events", 200, "events"},
      {"GET", "/__morvane/events/", 404, ""},
      {"GET", "/", 404, ""},
      {"GET", "/__morvane/%65vents", 404, ""},  // literals match the raw path
      {"GET", "/__morvane/thumb/%ff", 400, ""},  // not UTF-8 once decoded
  };
  auto r = router();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto res = run(r, make(c.method, c.path));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    if (c.status != 200) {
      EXPECT_EQ(res.header("content-type"), nullptr);
    }
  }
}

TEST_F(RouterTest, MethodNotAllowedNamesTheAllowedMethods) {
  auto r = router();
  auto res = run(r, make("DELETE", "/__morvane/call/x"));
  EXPECT_EQ(res.status, 405);
  // ASSERT stops the test before a null pointer is dereferenced; the two spellings show that
  // header names ignore case.
  ASSERT_NE(res.header("allow"), nullptr);
  EXPECT_EQ(*res.header("Allow"), "POST");
}

TEST_F(RouterTest, MiddlewareWrapsRoutesAndRefusals) {
  auto r = router();
  std::vector<std::string> seen;
  r.wrap([&seen](Request& req, const net::Handler& next) -> boost::asio::awaitable<Response> {
    seen.push_back(req.raw_path);
    // Returning without awaiting next refuses the request before routing, so /nowhere gives 403
    // here rather than 404.
    if (req.header("host") == nullptr) co_return Response::empty(403);
    auto res = co_await next(req);
    res.set_header("x-wrapped", "1");
    co_return res;
  });
  auto a = run(r, make("GET", "/nowhere"));
  EXPECT_EQ(a.status, 403);
  auto with_host = make("GET", "/nowhere");
  with_host.headers.emplace_back("Host", "x");
  auto b = run(r, with_host);
  EXPECT_EQ(b.status, 404);
  ASSERT_NE(b.header("x-wrapped"), nullptr);
  auto c = make("GET", "/__morvane/call/x");
  c.headers.emplace_back("HOST", "x");
  EXPECT_EQ(run(r, c).status, 405);
  // The middleware ran for all three requests, including the one it refused itself.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(TextHelpers, PercentDecode) {
  EXPECT_EQ(text::percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(text::percent_decode("100%"), "100%");
  // Incomplete or non-hex escapes stay as written instead of failing.
  EXPECT_EQ(text::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(text::percent_decode("a+b"), "a+b");
}

TEST(TextHelpers, ParseForm) {
  // A + turns into a space before %2B is decoded, so an escaped plus survives. A repeated key
  // keeps its last value, so the trailing empty pieces must be skipped: stored, they would replace
  // v under the empty key.
  auto m = net::parse_form("token=a%2Bb+c&x=1&x=2&flag&=v&&");
  EXPECT_EQ(m["token"], "a+b c");
  EXPECT_EQ(m["x"], "2");
  // count() comes first because operator[] would insert a missing key.
  EXPECT_EQ(m.count("flag"), 1u);
  EXPECT_EQ(m["flag"], "");
  EXPECT_EQ(m[""], "v");
  EXPECT_TRUE(net::parse_form("").empty());
}

TEST(TextHelpers, LoopbackHost) {
  EXPECT_TRUE(net::is_loopback_host("127.0.0.1:4100", 4100));
  EXPECT_TRUE(net::is_loopback_host("localhost:4100", 4100));
  // The match is on exact text: 04100 equals 4100 as a number, yet is refused.
  for (const char* bad : {"LOCALHOST:4100", "127.0.0.1", "localhost", "127.0.0.1:4101",
                          "[::1]:4100", "", " 127.0.0.1:4100", "127.0.0.1:4100 ",
                          "127.0.0.1:04100", "localhost.:4100"}) {
    EXPECT_FALSE(net::is_loopback_host(bad, 4100)) << bad;
  }
  Request none;
  EXPECT_FALSE(net::is_loopback_host(none, 4100));
  Request ok;
  ok.headers.emplace_back("host", "localhost:80");
  EXPECT_TRUE(net::is_loopback_host(ok, 80));
}

}  // namespace
