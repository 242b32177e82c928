// The web bridge of the real program: started headless (setup and bridge, no window) with its
// folders in a temporary home, driven over loopback HTTP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/background_process.hpp"
#include "support/http_client.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_exchange;
using test::http_request;

namespace {

// Longer than the 16 bytes a token needs, and made of visible ASCII only, so it works both in a
// header and in a query.
const std::string kToken = "tok-0123456789abcdef-XYZ";
const std::string kStartLine = "[morvane] web bridge on http://127.0.0.1:";

// One run of the program with its own home folder.
using BridgeRun = test::ProgramRun;

// GoogleTest builds a new fixture object for each test, so each one gets its own process, port and
// home folder, and no test sees records or thumbnails left by another.
class WebBridge : public ::testing::Test {
 protected:
  void SetUp() override { run.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true); }
  BridgeRun run;
};

// The start line is the one place the token is written: the address opens as printed.
TEST_F(WebBridge, StartLineIsTheAddressToOpenWithItsToken) {
  std::string err = run.proc->stderr_text();
  // The whole of stderr is compared, not searched, so one extra line of output at start fails the
  // test.
  EXPECT_EQ(err, kStartLine + std::to_string(run.port) + "/__morvane/ui/?token=" +
                     text::percent_encode(kToken) + "\n");
  // find and rfind stop at the same place when there is one occurrence; a second one would move
  // rfind further along.
  EXPECT_EQ(err.find(kToken), err.rfind(kToken)) << "the token is written once";
  EXPECT_NE(run.port, 0);
}

// The rows fix the order of the checks as well as their results: host (403), then path and method
// (404, 405), then body size (413), then token (401), and last the command name (400). Rows with
// two faults show which check wins, such as an oversized body with a wrong host giving 403, or an
// oversized body without a token giving 413. Every row that reaches the command lookup names an
// unknown command, so an empty or malformed body changes nothing in the answer.
TEST_F(WebBridge, CallRouteStatusTable) {
  const std::string tok = "x-morvane-token: " + kToken;
  const auto p = run.port;
  const std::string plain = "text/plain; charset=utf-8";
  // One byte past the limit: 2 * 1024 * 1024 + 1 is 2097153. The other text, of 2097152 bytes,
  // must still pass and reach the command lookup.
  std::string over(2 * 1024 * 1024 + 1, ' ');
  std::string exact(2 * 1024 * 1024, ' ');
  struct Case {
    std::string name;
    std::string request;
    int status;
    // nullopt means that the reply must have no content type at all, which is a different demand
    // from an empty one.
    std::optional<std::string> type;
    std::string body;
  } cases[] = {
      {"wrong host", http_request("POST", "/__morvane/call/x", p, {tok}, "{}", "localhost:1"), 403,
       std::nullopt, ""},
      {"upper-case host", http_request("POST", "/__morvane/call/x", p, {tok}, "{}",
                                       "LOCALHOST:" + std::to_string(p)), 403, std::nullopt, ""},
      {"host without port", http_request("POST", "/__morvane/call/x", p, {tok}, "{}", "127.0.0.1"),
       403, std::nullopt, ""},
      {"ipv6 host", http_request("POST", "/__morvane/call/x", p, {tok}, "{}",
                                 "[::1]:" + std::to_string(p)), 403, std::nullopt, ""},
      {"no host", http_request("POST", "/__morvane/call/x", p, {tok}, "{}", ""), 403, std::nullopt,
       ""},
      {"wrong host before 405", http_request("GET", "/__morvane/call/x", p, {tok}, "", "x:1"), 403,
       std::nullopt, ""},
      {"wrong host before 404", http_request("GET", "/nowhere", p, {}, "", "x:1"), 403,
       std::nullopt, ""},
      {"wrong host before 413", http_request("POST", "/__morvane/call/x", p, {tok}, over, "x:1"),
       403, std::nullopt, ""},
      {"GET on the call path", http_request("GET", "/__morvane/call/x", p, {tok}), 405,
       std::nullopt, ""},
      {"preflight", http_request("OPTIONS", "/__morvane/call/x", p, {tok}), 405, std::nullopt, ""},
      {"unknown path", http_request("GET", "/nowhere", p), 404, std::nullopt, ""},
      {"too large, token fine", http_request("POST", "/__morvane/call/x", p, {tok}, over), 413,
       plain, "Failed to buffer the request body: length limit exceeded"},
      {"too large before the token check", http_request("POST", "/__morvane/call/x", p, {}, over),
       413, plain, "Failed to buffer the request body: length limit exceeded"},
      {"no token header", http_request("POST", "/__morvane/call/x", p, {}, "{}"), 401,
       std::nullopt, ""},
      {"wrong token", http_request("POST", "/__morvane/call/x", p,
                                   {"x-morvane-token: " + kToken + "0"}, "{}"), 401, std::nullopt,
       ""},
      {"token prefix", http_request("POST", "/__morvane/call/x", p,
                                    {"x-morvane-token: " + kToken.substr(1)}, "{}"), 401,
       std::nullopt, ""},
      {"token not visible ASCII", http_request("POST", "/__morvane/call/x", p,
                                               {"x-morvane-token: " + kToken + "\xc3\xa9"}, "{}"),
       401, std::nullopt, ""},
      {"token only in the query", http_request("POST", "/__morvane/call/x?token=" + kToken, p, {},
                                               "{}"), 401, std::nullopt, ""},
      {"unknown command", http_request("POST", "/__morvane/call/x", p, {tok}, "{}"), 400, plain,
       "unknown command x"},
      {"decoded command name", http_request("POST", "/__morvane/call/a%20b", p, {tok}, "{}"), 400,
       plain, "unknown command a b"},
      {"empty body", http_request("POST", "/__morvane/call/x", p, {tok}, ""), 400, plain,
       "unknown command x"},
      {"body not JSON", http_request("POST", "/__morvane/call/x", p, {tok}, "{nope"), 400, plain,
       "unknown command x"},
      {"body of exactly 2 MiB", http_request("POST", "/__morvane/call/x", p, {tok}, exact), 400,
       plain, "unknown command x"},
      {"localhost host", http_request("POST", "/__morvane/call/x", p, {tok}, "null",
                                      "localhost:" + std::to_string(p)), 400, plain,
       "unknown command x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = http_exchange(p, c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("content-type"), c.type);
    EXPECT_EQ(a.body, c.body);
    // Checked on every row, the preflight included: without this header a browser doesn't let a
    // page of another origin make the call with its custom token header.
    EXPECT_FALSE(a.header("access-control-allow-origin"));
  }
}

TEST_F(WebBridge, CallAnswersTheCommandValueAsJson) {
  auto names = commands::command_names();
  // The names come from the code linked into this test, and the test is skipped, not failed, when
  // the command it relies on is not among them.
  if (std::find(names.begin(), names.end(), "list_projects") == names.end()) {
    GTEST_SKIP() << "no command that answers without side effects is registered yet";
  }
  auto a = run.call("list_projects", "{}", {"x-morvane-token: " + kToken});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-type"), "application/json");
  // The home folder is new for this run, so there are no projects to list.
  EXPECT_EQ(a.body, "[]");
}

// A token header, when present, decides alone: a wrong header with the right query is 401, and the
// right header with a wrong query is 200. The query counts only when no header is sent. As on the
// call route, host and method are checked before the token.
TEST_F(WebBridge, EventRouteTokenRules) {
  const auto p = run.port;
  const std::string good = "x-morvane-token: " + kToken;
  const std::string bad = "x-morvane-token: nope-nope-nope-nope";
  struct Case {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"wrong host", http_request("GET", "/__morvane/events?token=" + kToken, p, {}, "", "x:1"),
       403},
      {"POST", http_request("POST", "/__morvane/events", p, {good}), 405},
      {"nothing presented", http_request("GET", "/__morvane/events", p), 401},
      {"wrong header", http_request("GET", "/__morvane/events", p, {bad}), 401},
      {"wrong header, right query", http_request("GET", "/__morvane/events?token=" + kToken, p,
                                                 {bad}), 401},
      {"wrong query", http_request("GET", "/__morvane/events?token=x", p), 401},
      {"right header, wrong query", http_request("GET", "/__morvane/events?token=x", p, {good}),
       200},
      {"right query", http_request("GET", "/__morvane/events?a=1&token=" + kToken, p), 200},
      {"right header", http_request("GET", "/__morvane/events", p, {good}), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted event stream has no end to wait for, so the test holds the connection itself and
    // reads only the head, with a time limit.
    test::HttpConnection conn(p);
    conn.send(c.request);
    auto head = conn.read_head(10s);
    EXPECT_EQ(head.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(head.header("content-type"), "text/event-stream");
      EXPECT_EQ(head.header("cache-control"), "no-cache");
      // The stream stays open: nothing more arrives while nothing is published.
      EXPECT_FALSE(conn.closed_by_peer(100ms));
    } else {
      EXPECT_FALSE(head.header("content-type"));
    }
  }
}

TEST_F(WebBridge, UiPathRules) {
  const auto p = run.port;
  // The path is checked after percent-decoding: %2e%2e counts as "..", %2f as a slash and %5c as a
  // backslash. The check looks at the form of the path and not at where it leads, so a/../b is
  // refused although it would stay inside the folder. Drive letters and a second leading slash are
  // refused too.
  for (const char* target :
       {"/__morvane/ui/../x", "/__morvane/ui/%2e%2e/x", "/__morvane/ui/a/../b",
        "/__morvane/ui/..%5cx", "/__morvane/ui/C:/x", "/__morvane/ui/c:x", "/__morvane/ui/./x",
        "/__morvane/ui//etc/passwd", "/__morvane/ui/%2fetc/passwd", "/__morvane/ui/%5c%5cs/x",
        "/__morvane/ui/a/%2e%2e"}) {
    SCOPED_TRACE(target);
    auto a = http_exchange(p, http_request("GET", target, p));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.header("content-type"));
  }
  // A folder, or a file that is not there, is 404 (no index inside folders).
  for (const char* target : {"/__morvane/ui/assets", "/__morvane/ui/no-such-file.js",
                             "/__morvane/ui/a/./b"}) {
    SCOPED_TRACE(target);
    // The last target gets past the path check and is merely not found, while a "." as the first
    // segment is refused with 403 above.
    EXPECT_EQ(http_exchange(p, http_request("GET", target, p)).status, 404);
  }
  EXPECT_EQ(http_exchange(p, http_request("POST", "/__morvane/ui/", p)).status, 405);
  // The host check covers this route too, although it asks for no token here.
  EXPECT_EQ(http_exchange(p, http_request("GET", "/__morvane/ui/x", p, {}, "", "x:1")).status,
            403);
}

TEST_F(WebBridge, ThumbnailRoute) {
  // SetUp() has already started the program, so the route must find files that were added while it
  // runs.
  fs::create_directories(run.data_dir() / "thumbs");
  // The first two bytes are not valid UTF-8, so the body comparison below also shows that the file
  // is sent byte for byte.
  files::write_file_atomic(run.data_dir() / "thumbs" / "p1.jpg", "\xff\xd8jpeg-bytes");
  // This file is there so that a request for "p1.jpg" would find something if the route just
  // appended ".jpg". The 404 below therefore comes from the check of the name and not from a
  // missing file.
  files::write_file_atomic(run.data_dir() / "thumbs" / "p1.jpg.jpg", "x");
  const auto p = run.port;
  // The query plays no part in finding the file: p1?v=3 serves p1.jpg.
  auto a = http_exchange(p, http_request("GET", "/__morvane/thumb/p1?v=3", p));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-type"), "image/jpeg");
  EXPECT_EQ(a.header("cache-control"), "no-cache");
  EXPECT_EQ(a.body, "\xff\xd8jpeg-bytes");
  EXPECT_FALSE(a.header("access-control-allow-origin"));
  // The third target decodes to ../thumbs/p1, which would lead back to the existing p1.jpg, so its
  // 404 again shows a refused name. Refused, empty and missing names all get the same empty 404.
  for (const char* target : {"/__morvane/thumb/p1.jpg", "/__morvane/thumb/p1%2ejpg",
                             "/__morvane/thumb/..%2fthumbs%2fp1", "/__morvane/thumb/a%5cb",
                             "/__morvane/thumb/", "/__morvane/thumb/missing"}) {
    SCOPED_TRACE(target);
    auto r = http_exchange(p, http_request("GET", target, p));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(http_exchange(p, http_request("GET", "/__morvane/thumb/p1", p, {}, "", "x:1")).status,
            403);
}

TEST(WebBridgeStart, PortValues) {
  // Values that do not parse: a port chosen by the system, the one printed.
  for (const std::string env : {"MORVANE_PORT", "MORVANE_PORT=", "MORVANE_PORT=abc",
                                "MORVANE_PORT=65536", "MORVANE_PORT=-1", "MORVANE_PORT= 8080",
                                "MORVANE_PORT=+", "MORVANE_PORT=0"}) {
    SCOPED_TRACE(env);
    BridgeRun r;
    r.start({env, "MORVANE_WEB_TOKEN=" + kToken}, true);
    EXPECT_NE(r.port, 0);
    // This route needs no token, so a 404 for a missing thumbnail is enough to show that the
    // bridge answers on the reported port.
    EXPECT_EQ(http_exchange(r.port, http_request("GET", "/__morvane/thumb/x", r.port)).status, 404);
  }
  // A plus sign and leading zeros are accepted: with port 41234 the last prefix gives "+00041234",
  // which must still mean 41234. A plus sign alone is among the values above that don't parse.
  for (const std::string prefix : {"", "+", "+000"}) {
    auto port = test::free_loopback_port();
    SCOPED_TRACE(prefix + std::to_string(port));
    BridgeRun r;
    r.start({"MORVANE_PORT=" + prefix + std::to_string(port), "MORVANE_WEB_TOKEN=" + kToken}, true);
    EXPECT_EQ(r.port, port);
  }
}

// The first run has to stay alive until the second has ended, because it is what holds the port.
// The second must exit by itself and not move to another port.
TEST(WebBridgeStart, APortInUseStopsStartUp) {
  BridgeRun first;
  first.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true);
  BridgeRun second;
  second.start({"MORVANE_PORT=" + std::to_string(first.port), "MORVANE_WEB_TOKEN=" + kToken},
               false);
  // The wait is bounded and its result is empty if the program is still running, so it is asserted
  // before the code is read.
  auto code = second.proc->wait_exit(20s);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 101);
  std::string err = second.proc->stderr_text();
  EXPECT_NE(err.find("the port is in use by another program"), std::string::npos) << err;
  // The start line must not appear when the port could not be taken, since it would print an
  // address that belongs to another program.
  EXPECT_EQ(err.find("[morvane] web bridge"), std::string::npos) << err;
}

// One byte short of the length that the next test shows is kept. The bridge still starts, but
// prints no start line and refuses even the very text it was given, by header and by query alike.
// The interface pages answer 404.
TEST(WebBridgeStart, TokenOf15BytesIsNoToken) {
  BridgeRun r;
  // With no start line there is no printed port to read, so the test picks the port itself and
  // then waits until something listens on it.
  auto port = test::free_loopback_port();
  r.start({"MORVANE_PORT=" + std::to_string(port), "MORVANE_WEB_TOKEN=0123456789abcde"}, false);
  r.wait_listening(port);
  EXPECT_EQ(r.proc->stderr_text(), "");
  const auto p = r.port;
  EXPECT_EQ(r.call("x", "{}", {"x-morvane-token: 0123456789abcde"}).status, 401);
  EXPECT_EQ(http_exchange(p, http_request("GET", "/__morvane/events?token=0123456789abcde", p,
                                          {"x-morvane-token: 0123456789abcde"})).status,
            401);
  EXPECT_EQ(http_exchange(p, http_request("GET", "/__morvane/ui/", p)).status, 404);
  EXPECT_EQ(http_exchange(p, http_request("GET", "/__morvane/ui/index.html", p)).status, 404);
  // Thumbnails need no token.
  fs::create_directories(r.data_dir() / "thumbs");
  files::write_file_atomic(r.data_dir() / "thumbs" / "p2.jpg", "img");
  auto t = http_exchange(p, http_request("GET", "/__morvane/thumb/p2", p));
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body, "img");
}

TEST(WebBridgeStart, TokenOf16BytesIsKept) {
  BridgeRun r;
  r.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=0123456789abcdef"}, true);
  // This answer is only reached after the token check, so it shows that 16 bytes are enough. A
  // refused token would give 401 with an empty body.
  EXPECT_EQ(r.call("x", "", {"x-morvane-token: 0123456789abcdef"}).body, "unknown command x");
}

// The header is refused although it carries exactly the bytes of the configured token, because it
// holds some that are not visible ASCII. The query can express them percent-encoded, so the same
// token opens the event stream.
TEST(WebBridgeStart, TokenThatIsNotVisibleAsciiWorksOnlyThroughTheEventQuery) {
  BridgeRun r;
  const std::string token = "0123456789abcdef\xc3\xa9 x";
  r.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + token}, true);
  const auto p = r.port;
  EXPECT_EQ(r.call("x", "{}", {"x-morvane-token: " + token}).status, 401);
  test::HttpConnection conn(p);
  // Decoding gives the token back: %C3%A9 becomes the two bytes after the "f", and the plus sign
  // becomes the space before the "x".
  conn.send(http_request("GET", "/__morvane/events?token=0123456789abcdef%C3%A9+x", p));
  EXPECT_EQ(conn.read_head(10s).status, 200);
}

}  // namespace
