// The HTTP server over real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "support/http_client.hpp"

using namespace morvane;
using namespace std::chrono_literals;
using net::Request;
using net::Response;
namespace asio = boost::asio;

namespace {

// Set by a handler when its wait ended by cancellation.
struct Flag {
  std::promise<void> p;
  // Declared after p because members initialise in declaration order and get_future() needs a
  // constructed promise. It may be called once per promise, so later waits share this future.
  std::future<void> f = p.get_future();
  std::atomic<bool> set{false};
  void raise() {
    // exchange() lets just the first call through; a second set_value() on the same promise would
    // throw std::future_error.
    if (!set.exchange(true)) p.set_value();
  }
  bool wait(std::chrono::milliseconds t) { return f.wait_for(t) == std::future_status::ready; }
};

// GoogleTest builds a new fixture for each test, so the server, port and flags start fresh, while
// the runtime started in SetUpTestSuite is shared by the suite.
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(4); }

  void SetUp() override {
    net::Router r;
    r.add("GET", "/hello/{name}", [](Request& req) -> asio::awaitable<Response> {
      auto res = Response::with_body(200, "text/plain", "hello " + req.params["name"]);
      res.set_header("cache-control", "no-store");
      co_return res;
    });
    r.add("POST", "/echo", [](Request& req) -> asio::awaitable<Response> {
      // The limit is inclusive: 1024 bytes are echoed, 1025 give the 413.
      if (co_await req.read_body(1024) == Request::BodyResult::too_large) {
        co_return Response::with_body(413, "text/plain", "too large");
      }
      co_return Response::with_body(200, "application/octet-stream", req.body);
    });
    r.add("POST", "/ignore", [](Request&) -> asio::awaitable<Response> {
      co_return Response::with_body(403, "text/plain", "no");
    });
    r.add("GET", "/slow", [this](Request&) -> asio::awaitable<Response> {
      started.raise();
      asio::steady_timer t(co_await asio::this_coro::executor);
      // Far longer than the 5 s the tests wait for cancelled, so a raised flag cannot come from
      // the timer running out.
      t.expires_after(60s);
      try {
        co_await t.async_wait(asio::use_awaitable);
      } catch (...) {
        cancelled.raise();
        // Rethrowing lets the cancellation go on ending the coroutine; swallowing it would fall
        // through to the 200 answer below.
        throw;
      }
      co_return Response::empty(200);
    });
    r.add("GET", "/stream", [this](Request&) -> asio::awaitable<Response> {
      Response res = Response::with_body(200, "text/event-stream", "");
      // The body comes from this callback, not from the empty string above. Returning from it ends
      // the body, as /short-stream shows; here the wait holds it open.
      res.stream = [this](net::StreamWriter& w) -> asio::awaitable<void> {
        co_await w.write("data: one\n\n");
        co_await w.write("");  // empty pieces are skipped, never end the body
        co_await w.write("data: two\n\n");
        asio::steady_timer t(co_await asio::this_coro::executor);
        t.expires_after(60s);
        try {
          co_await t.async_wait(asio::use_awaitable);
        } catch (...) {
          cancelled.raise();
          throw;
        }
      };
      co_return res;
    });
    r.add("GET", "/short-stream", [](Request&) -> asio::awaitable<Response> {
      Response res = Response::with_body(200, "text/plain", "");
      res.stream = [](net::StreamWriter& w) -> asio::awaitable<void> {
        co_await w.write("a");
        co_await w.write("b");
      };
      co_return res;
    });
    r.add("GET", "/throws", [](Request&) -> asio::awaitable<Response> {
      throw Error("boom");
      // Not reached, but the co_return makes the lambda a coroutine, so the error surfaces when
      // the handler is awaited rather than when it is called.
      co_return Response::empty(200);
    });
    // Port 0 lets the system choose a free one, so the number is read back for the tests to
    // connect to.
    server = net::HttpServer::bind(0);
    port = server->port();
    server->serve(std::move(r));
  }
  // Runs before the fixture's members are destroyed. Handlers hold this and touch started and
  // cancelled, so the server must be stopped while those still exist.
  void TearDown() override { server->stop(); }

  std::shared_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
  Flag started, cancelled;
};

TEST_F(HttpServerTest, AnswersWithStatusHeadersAndBody) {
  auto a = test::http_exchange(port, test::http_request("GET", "/hello/w%C3%B6rld", port));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello w\xC3\xB6rld");
  EXPECT_EQ(a.header("content-type"), "text/plain");
  EXPECT_EQ(a.header("cache-control"), "no-store");
  auto missing = test::http_exchange(port, test::http_request("GET", "/nothing", port));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_FALSE(missing.header("content-type"));
  auto failing = test::http_exchange(port, test::http_request("GET", "/throws", port));
  EXPECT_EQ(failing.status, 500);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
  test::HttpConnection c(port);
  std::string keep = "GET /hello/a HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string body = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc";
  // Three requests in one write: the server has to take exactly the three bytes abc as the second
  // one's body to find the start of the third, and answer in order.
  c.send(keep + body + keep);
  EXPECT_EQ(c.read_answer().body, "hello a");
  EXPECT_EQ(c.read_answer().body, "abc");
  EXPECT_EQ(c.read_answer().body, "hello a");
  c.send(test::http_request("GET", "/hello/b", port));
  EXPECT_EQ(c.read_answer().body, "hello b");
  EXPECT_TRUE(c.closed_by_peer(5s));
}

TEST_F(HttpServerTest, ReadsBodiesUpToTheLimit) {
  std::string exact(1024, 'x');
  auto ok = test::http_exchange(port, test::http_request("POST", "/echo", port, {}, exact));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, exact);

  auto big = test::http_exchange(port, test::http_request("POST", "/echo", port, {}, exact + "y"));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "too large");

  // Chunked bodies are limited while they arrive.
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"
                        "400\r\n" + exact + "\r\n1\r\nz\r\n0\r\n\r\n";
  // Chunk sizes are hexadecimal: 400 is 1024 bytes, and one more makes 1025. With no
  // Content-Length, the excess shows only once the second chunk is announced.
  EXPECT_EQ(test::http_exchange(port, chunked).status, 413);
  std::string small = "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  auto s = test::http_exchange(port, small);
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "abcde");
}

TEST_F(HttpServerTest, AnswersExpectContinueOnlyWithinTheLimit) {
  test::HttpConnection c(port);
  c.send("POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 4\r\n"
         "Expect: 100-continue\r\n\r\n");
  // The interim answer comes before the client sends the body.
  EXPECT_EQ(c.read_some(5s), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("wxyz");
  auto a = c.read_answer();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "wxyz");

  test::HttpConnection big(port);
  big.send("POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5000\r\n"
           "Expect: 100-continue\r\n\r\n");
  // The declared 5000 exceeds 1024 and no body byte was sent, so the refusal rests on
  // Content-Length alone and comes in place of the 100.
  EXPECT_EQ(big.read_answer().status, 413);
}

TEST_F(HttpServerTest, AnUnreadBodyStillLetsTheClientReadTheAnswer) {
  // 3 MB sent in one go to a handler that never reads it: the answer must arrive intact.
  std::string body(3 * 1024 * 1024, 'b');
  test::HttpConnection c(port);
  // Sending from a second thread lets this one read the answer meanwhile; a blocking send of 3 MB
  // could otherwise stall on full socket buffers.
  std::thread sender([&] {
    try {
      c.send(test::http_request("POST", "/ignore", port, {}, body));
    } catch (...) {
      // the server may stop reading after its linger time
    }
  });
  auto a = c.read_answer();
  // The thread uses c and body by reference, so it must end before they go out of scope.
  sender.join();
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "no");
}

TEST_F(HttpServerTest, ClientDisconnectCancelsAWaitingHandler) {
  {
    test::HttpConnection c(port);
    c.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Without this wait the connection could close before the handler ran, and cancelled might not
    // be raised. Leaving the block destroys c, which is the disconnect under test.
    ASSERT_TRUE(started.wait(5s));
  }
  EXPECT_TRUE(cancelled.wait(5s));
}

TEST_F(HttpServerTest, StreamsPiecesAsTheyAreWrittenAndCancelsOnDisconnect) {
  {
    test::HttpConnection c(port);
    c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    auto head = c.read_head(5s);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    EXPECT_EQ(head.header("transfer-encoding"), "chunked");
    EXPECT_EQ(c.next_frame(5s), "data: one\n\n");
    EXPECT_EQ(c.next_frame(5s), "data: two\n\n");
    // The handler now sits on its 60 s timer, so no frame arrives within 200 ms.
    EXPECT_EQ(c.next_frame(200ms), std::nullopt);
  }
  EXPECT_TRUE(cancelled.wait(5s));

  auto whole = test::http_exchange(port, test::http_request("GET", "/short-stream", port));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "ab");
}

TEST_F(HttpServerTest, MalformedRequestGets400) {
  auto a = test::http_exchange(port, "NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(a.status, 400);
}

TEST_F(HttpServerTest, ATakenPortIsAnError) {
  try {
    // The fixture's own server still holds this port, so the second bind must throw; the message
    // is matched as a substring.
    net::HttpServer::bind(port);
    FAIL() << "bound a taken port";
  } catch (const Error& e) {
    EXPECT_NE(error_text(e).find("the port is in use by another program"), std::string::npos) << error_text(e);
  }
}

}  // namespace
