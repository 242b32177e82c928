// The bridge's routes served in this process on a loopback port: event streams fed by the real
// event bus, the interface files from a test folder, and calls that arrive before start-up ends.
#include <gtest/gtest.h>

#include <thread>

#include "app_state/app_state.hpp"
#include "core/event_bus.hpp"
#include "bridge/routes.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/http_client.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_exchange;
using test::http_request;

namespace {

// Given to the server's state and sent back by the clients: in the query string for event streams,
// in a header for calls.
const std::string kRoutesToken = "in-process-token-0123";

// Each test talks over real sockets to a server of its own, while the event bus and the
// application state belong to the process and outlast a test. Events are published directly from
// the test and read back from the open streams.
class BridgeRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(4); }

  void SetUp() override { serve(kRoutesToken); }
  void TearDown() override {
    if (server) server->stop();
  }

  // Stops the server of the previous call first, so a test can switch to other settings halfway;
  // the port may then differ. Binding to port 0 lets the system choose a free one, which has to be
  // read before the router is built, since the router takes it.
  void serve(std::optional<std::string> token) {
    if (server) server->stop();
    auto state = std::make_shared<bridge::BridgeState>();
    state->token = std::move(token);
    server = net::HttpServer::bind(0);
    port = server->port();
    server->serve(bridge::bridge_router(state, port, dist.path()));
  }

  // Opens an event stream and waits for its head (the subscription exists from then on).
  std::unique_ptr<test::HttpConnection> open_stream() {
    auto c = std::make_unique<test::HttpConnection>(port);
    c->send(http_request("GET", "/__morvane/events?token=" + kRoutesToken, port));
    auto head = c->read_head(10s);
    EXPECT_EQ(head.status, 200);
    return c;
  }

  // Uses the same envelope function as the bus, so it can't notice a change of format by itself.
  // One check below spells out the complete frame for that reason.
  static std::string frame(const std::string& name, const Json& payload) {
    return "data: " + events::event_envelope(name, payload) + "\n\n";
  }

  // Declared before the server, so it is destroyed after it and the folder outlives the server
  // that reads from it.
  files::TempDir dist{"morvane-ui-"};
  std::shared_ptr<net::HttpServer> server;
  std::uint16_t port = 0;
};

TEST_F(BridgeRoutes, EveryOpenStreamGetsEachEventOnceAndALaterOneOnlyNewerEvents) {
  auto a = open_stream();
  auto b = open_stream();
  for (int i = 0; i < 3; ++i) events::publish_event("turn-finished", Json{{"projectId", "p"}, {"n", i}});
  auto late = open_stream();
  events::publish_event("files-changed", Json{{"projectId", "p"}, {"paths", {"index.html"}}});
  for (auto* c : {a.get(), b.get()}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c->next_frame(5s), frame("turn-finished", Json{{"projectId", "p"}, {"n", i}}));
    }
    EXPECT_EQ(c->next_frame(5s),
              R"(data: {"name":"files-changed","payload":{"projectId":"p","paths":["index.html"]}})"
              "\n\n");
    // A short silence after the last expected frame shows that nothing was delivered twice.
    EXPECT_EQ(c->next_frame(100ms), std::nullopt);
  }
  EXPECT_EQ(late->next_frame(5s),
            frame("files-changed", Json{{"projectId", "p"}, {"paths", {"index.html"}}}));
  EXPECT_EQ(late->next_frame(100ms), std::nullopt);
}

TEST_F(BridgeRoutes, ClosedStreamsLeaveTheOthersAlone) {
  auto a = open_stream();
  {
    // The stream closes at the end of this block, and the pause after it gives the server time to
    // notice before the next event is sent.
    auto gone = open_stream();
  }
  std::this_thread::sleep_for(50ms);
  events::publish_event("one", Json(1));
  EXPECT_EQ(a->next_frame(5s), frame("one", Json(1)));
}

TEST_F(BridgeRoutes, SlowReaderSkipsToTheOldestHeldEvent) {
  auto slow = open_stream();
  const int n = 6000;
  std::string filler(8000, 'f');
  // About 48 MB is published (6000 events of some 8000 bytes) before the reader takes anything,
  // far more than the connection is expected to buffer.
  for (int i = 0; i < n; ++i) events::publish_event("tick", Json{{"i", i}, {"filler", filler}});
  int last = -1, received = 0;
  // The loop ends only with event 5999, so the newest event must arrive however many older ones
  // were skipped.
  while (last != n - 1) {
    auto f = slow->next_frame(10s);
    ASSERT_TRUE(f) << "stream stalled after " << last;
    ASSERT_EQ(f->rfind("data: ", 0), 0u);
    // Skips the six characters of "data: " to leave the JSON envelope.
    auto env = json::parse(f->substr(6));
    ASSERT_TRUE(env);
    int i = (*env)["payload"]["i"].get<int>();
    ASSERT_GT(i, last);  // in order, never twice
    last = i;
    ++received;
  }
  EXPECT_LT(received, n);  // what the ring could not hold was skipped
  EXPECT_GE(received, 1024);
}

TEST_F(BridgeRoutes, IdleStreamGetsAKeepAliveAfter15Seconds) {
  auto s = open_stream();
  // Silence for 14 seconds and a frame within the next 3 place the keep-alive near 15 seconds. A
  // line that starts with a colon is a comment in an event stream, so clients ignore it.
  EXPECT_EQ(s->next_frame(14s), std::nullopt);
  EXPECT_EQ(s->next_frame(3s), ":\n\n");
}

// Needs a process in which the application state hasn't been set yet; no other test here sets it.
// The call is held without an answer until manage_state runs, and "unknown command x" then shows
// that it went on to the command lookup.
TEST_F(BridgeRoutes, CallBeforeStartUpEndsWaitsForTheState) {
  test::HttpConnection c(port);
  c.send(http_request("POST", "/__morvane/call/x", port, {"x-morvane-token: " + kRoutesToken}, "{}"));
  EXPECT_EQ(c.read_some(300ms), "");
  app_state::manage_state(std::make_shared<app_state::AppState>());
  auto a = c.read_answer(10s);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "unknown command x");
}

TEST_F(BridgeRoutes, ServesInterfaceFilesWithTheirTypes) {
  auto put = [&](const std::string& rel, const std::string& bytes) {
    fs::create_directories((dist.path() / rel).parent_path());
    files::write_file_atomic(dist.path() / rel, bytes);
  };
  put("index.html", "<!doctype html>");
  put("boot.js", "boot()");
  put("fonts/archivo-latin.woff2", "wOF2");
  put("a/b", "no extension");
  put("assets/x.unknownext", "?");
  put("assets/UP.CSS", "b{}");
  struct Case {
    std::string target;
    int status;
    // The cases cover a dot segment that is resolved, an upper-case extension that still finds its
    // type, and missing or unknown extensions that fall back to application/octet-stream. A folder
    // gives 404, and an encoded ".." is decoded before the check and gives 403.
    std::string type, body;
  } cases[] = {
      {"/__morvane/ui/", 200, "text/html", "<!doctype html>"},
      {"/__morvane/ui/index.html?token=abc", 200, "text/html", "<!doctype html>"},
      {"/__morvane/ui/boot.js", 200, "text/javascript", "boot()"},
      {"/__morvane/ui/fonts/archivo-latin.woff2", 200, "font/woff2", "wOF2"},
      {"/__morvane/ui/a/./b", 200, "application/octet-stream", "no extension"},
      {"/__morvane/ui/assets/x.unknownext", 200, "application/octet-stream", "?"},
      {"/__morvane/ui/assets/UP.CSS", 200, "text/css", "b{}"},
      {"/__morvane/ui/assets", 404, "", ""},
      {"/__morvane/ui/%2e%2e/x", 403, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto a = http_exchange(port, http_request("GET", c.target, port));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    if (c.status == 200) {
      EXPECT_EQ(a.header("content-type"), c.type);
      EXPECT_EQ(a.header("cache-control"), "no-store");
    } else {
      EXPECT_FALSE(a.header("content-type"));
    }
  }
  // Without a token the same files are not served.
  serve(std::nullopt);
  EXPECT_EQ(http_exchange(port, http_request("GET", "/__morvane/ui/", port)).status, 404);
  EXPECT_EQ(http_exchange(port, http_request("GET", "/__morvane/ui/boot.js", port)).status, 404);
  // The same path gave 403 above. Without a server token it gets 404 like the others, so the
  // answer doesn't depend on the path.
  EXPECT_EQ(http_exchange(port, http_request("GET", "/__morvane/ui/%2e%2e/x", port)).status, 404);
}

}  // namespace
