// The DevTools command channel against a stand-in page socket that answers exactly what each
// test needs: ids, skipped frames, errors, time limits, abandoned calls and very large replies.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <thread>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_devtools.hpp"
#include "net/websocket_client.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"

using namespace morvane;
using test::FakeDevTools;
using test::FakeFrame;
namespace asio = boost::asio;

namespace {

// gtest runs SetUp once before the first test, so the runtime is already started when a test first
// reaches block_on. There is no TearDown, so the runtime stays up from one test to the next.
class RuntimeEnv : public ::testing::Environment {
 public:
  void SetUp() override { core::start_runtime(4); }
};
// The registration has to happen before the tests run, so it hangs on the initializer of a
// namespace-scope variable. Only that side effect matters, hence maybe_unused; gtest takes over
// the pointer.
[[maybe_unused]] auto* const runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

// Pastes `rest` in as raw text, so a test can send members no JSON builder would produce or leave
// them out. reply(3) gives {"id":3,"result":{}}, and an empty `rest` gives {"id":3}. `rest` must
// come without a leading comma or outer braces.
std::string reply(std::uint64_t id, const std::string& rest = R"("result":{})") {
  return "{\"id\":" + std::to_string(id) + (rest.empty() ? "" : "," + rest) + "}";
}

// Falls back to 0 when a command has no id. Sessions here count from 1, so a reply built from that
// fallback matches no command. The typed zero also makes value() return 64 bits.
std::uint64_t id_of(const FakeDevTools::Json& c) { return c.value("id", std::uint64_t{0}); }

// Declare the session after the fake it talks to, as the tests do. Locals are destroyed in reverse
// order, so the session then goes before the socket it is connected to.
render::RenderingSession attach(const FakeDevTools& fake) {
  auto conn = core::block_on(net::WebSocketClient::connect(fake.url()));
  return render::RenderingSession::attach(std::move(conn));
}

// Turns the outcome of one call into text to compare: the error's text, or "(no error)" when the
// call succeeds. Only Error is caught, so another kind of exception still fails the test by
// itself.
std::string call_error(render::RenderingSession& s, std::string method, Json params,
                       std::chrono::milliseconds timeout = render::kDefaultCommandTimeout) {
  try {
    // block_on returns only when the call has ended, so `method` and `s` outlive the coroutine
    // that uses them.
    core::block_on(render::cdp_call(s, method, std::move(params), timeout));
  } catch (const Error& e) {
    return error_text(e);
  }
  return "(no error)";
}

}  // namespace

// The fake puts the command's own id into the result, so a result also shows which command it
// answers: command 1 gets {"n":1}.
TEST(DevToolsChannel, CommandsCarryCountingIdsAndCompactFrames) {
  FakeDevTools fake([](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), R"("result":{"n":)" + std::to_string(id_of(c)) + "}"))};
  });
  auto s = attach(fake);
  // Reading next_id uses up nothing; the first command below still goes out as 1.
  EXPECT_EQ(s.next_id(), 1u);
  Json r = core::block_on(render::cdp_call(s, "Page.navigate", Json{{"url", "about:blank"}}));
  EXPECT_EQ(r, Json({{"n", 1}}));
  // These four take ids 2 to 5, which makes got[4] the command with id 5. The array shows that
  // params need not be an object.
  for (int i = 0; i < 4; ++i) core::block_on(render::cdp_call(s, "X.y", Json::array({1, "two"})));
  auto got = fake.received();
  ASSERT_EQ(got.size(), 5u);
  // Compared as raw text and not as parsed JSON, so the key order (id, method, params) and the
  // absence of spaces are part of what is checked.
  EXPECT_EQ(got[0], R"({"id":1,"method":"Page.navigate","params":{"url":"about:blank"}})");
  EXPECT_EQ(got[4], R"({"id":5,"method":"X.y","params":[1,"two"]})");
  EXPECT_EQ(s.next_id(), 6u);

  // evaluate's parameters, in their order.
  core::block_on(render::evaluate(s, "1+1"));
  // The sixth command on this session, so back() holds id 6. Both flags are expected on a plain
  // expression too.
  EXPECT_EQ(fake.received().back(),
            R"({"id":6,"method":"Runtime.evaluate","params":{"expression":"1+1","awaitPromise":true,"returnByValue":true}})");

  // A second session counts from 1 again.
  FakeDevTools other([](const auto& c, const auto&) { return std::vector{FakeFrame::text(reply(id_of(c)))}; });
  // `s` is still open and has reached 6, so starting at 1 here shows that the counter belongs to
  // the session and not to the process.
  auto s2 = attach(other);
  core::block_on(render::cdp_call(s2, "A.b", Json::object()));
  EXPECT_EQ(other.received().at(0), R"({"id":1,"method":"A.b","params":{}})");
}

// A call must read past everything that isn't its reply without failing and without mistaking it
// for an answer. Only the last frame carries the real result, so any earlier match would show up
// as a different value.
TEST(DevToolsChannel, SkipsEventsOtherIdsAndNonTextFramesUntilItsReply) {
  FakeDevTools fake([](const auto& c, const auto&) {
    auto id = id_of(c);
    // For command 1 the near misses carry the ids 8, 1.0, "1" and -1. Matching that converts the
    // id to a number would accept 1.0 or "1" and return 1 or 2 instead of {"mine":true}. The array
    // has no id at all and must not break the lookup.
    return std::vector{
        FakeFrame::text(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})"),
        FakeFrame::binary("\x01\x02"),
        FakeFrame::ping(),
        FakeFrame::text(reply(id + 7)),
        FakeFrame::text("[1,2,3]"),
        FakeFrame::text("{\"id\":" + std::to_string(id) + ".0,\"result\":1}"),
        FakeFrame::text("{\"id\":\"" + std::to_string(id) + "\",\"result\":2}"),
        FakeFrame::text(R"({"id":-1,"result":3})"),
        FakeFrame::text(reply(id, R"("result":{"mine":true})")),
    };
  });
  auto s = attach(fake);
  EXPECT_EQ(core::block_on(render::cdp_call(s, "A.b", nullptr)), Json({{"mine", true}}));
  // The same frames again for id 2: the skipped ones must leave nothing behind that disturbs the
  // next call.
  EXPECT_EQ(core::block_on(render::cdp_call(s, "A.b", nullptr)), Json({{"mine", true}}));
}

// All rows share one session, so the table also shows that a call ending in an error reply leaves
// the session fit for the next command.
TEST(DevToolsChannel, ResultAndErrorTable) {
  struct Case {
    std::string rest;      // what follows the id in the reply
    std::string expected;  // compact result, or "!" + error text
  };
  // The presence of "error" decides, not its content: even null makes the call fail, and it wins
  // over a "result" beside it. The text is the method, a colon and the message as compact JSON, so
  // quotes and newlines stay escaped and a message that is missing or can't be read shows as null.
  // A reply with neither member yields null and no error.
  const std::vector<Case> cases = {
      {R"("result":{})", "{}"},
      {"", "null"},
      {R"("result":[1,{"a":"b"}])", R"([1,{"a":"b"}])"},
      {R"("error":{"code":-32000,"message":"Not allowed"})", R"(!Page.printToPDF: "Not allowed")"},
      {R"("error":null)", "!Page.printToPDF: null"},
      {R"("error":{"code":1})", "!Page.printToPDF: null"},
      {R"("error":"text")", "!Page.printToPDF: null"},
      {R"("error":{"message":"say \"hi\"\n"})", R"(!Page.printToPDF: "say \"hi\"\n")"},
      {R"("result":{"data":"x"},"error":{"message":"both"})", R"(!Page.printToPDF: "both")"},
  };
  // Advanced by the fake once for each command it receives. Row and reply stay in step only
  // because the loop below sends exactly one command per row, in order.
  size_t next = 0;
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), cases[next++].rest))};
  });
  auto s = attach(fake);
  for (const auto& c : cases) {
    std::string got;
    try {
      got = json::compact(core::block_on(render::cdp_call(s, "Page.printToPDF", Json::object())));
    } catch (const Error& e) {
      // The "!" keeps an error apart from a result with the same text.
      got = "!" + error_text(e);
    }
    EXPECT_EQ(got, c.expected) << c.rest;
  }
}

// The unreadable frame comes first and a valid reply follows it. The call must fail at the first
// one, unlike the frames that are valid JSON but not the reply, which are skipped.
TEST(DevToolsChannel, NonJsonTextFrameFailsTheCall) {
  FakeDevTools fake([](const auto& c, const auto&) {
    return std::vector{FakeFrame::text("not json"), FakeFrame::text(reply(id_of(c)))};
  });
  auto s = attach(fake);
  // Looks for part of the text only, so whatever else the message says is left open.
  EXPECT_NE(call_error(s, "A.b", nullptr).find("Chrome sent a message that is not JSON"),
            std::string::npos);
}

TEST(DevToolsChannel, EndOfStreamIsChromeClosedTheConnection) {
  // Both ways for the stream to end must give the same message. Each gets its own fake and
  // session, because a connection that has ended can't serve the next round.
  for (auto end : {FakeFrame::close(), FakeFrame::drop()}) {
    FakeDevTools fake([&](const auto&, const auto&) {
      // The event ahead of the end shows that the call is already reading and skipping when the
      // connection goes away.
      return std::vector{FakeFrame::text(R"({"method":"Inspector.detached"})"), end};
    });
    auto s = attach(fake);
    EXPECT_EQ(call_error(s, "A.b", nullptr), "Chrome closed the connection");
    // Nothing further can be sent on it.
    EXPECT_NE(call_error(s, "A.b", nullptr), "(no error)");
  }
}

// Command 1 gets no answer until command 2 is sent, and then its late reply comes ahead of the
// right one. The second call has to pass over it by its id.
TEST(DevToolsChannel, TimedOutCallLeavesTheSessionUsableAndItsLateReplyIsSkipped) {
  FakeDevTools fake([](const auto& c, const auto&) {
    auto id = id_of(c);
    if (id == 1) return std::vector<FakeFrame>{};  // answered late, with the next command
    return std::vector{FakeFrame::text(reply(1, R"("result":"late")")),
                       FakeFrame::text(reply(id, R"("result":"on time")"))};
  });
  auto s = attach(fake);
  // The message speaks in whole seconds and never of 0 here: a limit of 300 ms reads as "1 s".
  EXPECT_EQ(call_error(s, "Runtime.evaluate", nullptr, std::chrono::milliseconds(300)),
            "Runtime.evaluate: Chrome didn't answer within 1 s");
  EXPECT_EQ(core::block_on(render::cdp_call(s, "A.b", nullptr)), Json("on time"));
  // The timed-out call keeps its id: it used 1, the next used 2, so 3 follows. If 1 were handed
  // out again, the late reply could be taken for the new command's.
  EXPECT_EQ(s.next_id(), 3u);
}

// Here the caller gives up instead of the call's own time limit. The next command must still find
// the connection readable and pass over the reply to the abandoned one.
TEST(DevToolsChannel, CancelledCallLeavesTheSessionUsable) {
  FakeDevTools fake([](const auto& c, const auto&) {
    auto id = id_of(c);
    if (id == 1) return std::vector<FakeFrame>{};
    // The stale reply carries {} and the right one 7, so taking the wrong one would show in the
    // result.
    return std::vector{FakeFrame::text(reply(1)), FakeFrame::text(reply(id, R"("result":7)"))};
  });
  auto s = attach(fake);
  using namespace asio::experimental::awaitable_operators;
  // A coroutine lambda keeps its captures in the lambda object and not in the coroutine frame.
  // `raced` must therefore live until block_on returns, which it does as a local of the test.
  auto raced = [&]() -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(200));
    // `||` cancels the side that is still running and waits for it to finish before it returns.
    // The variant's index tells the winner: 0 for the call, 1 for the timer.
    auto r = co_await (render::cdp_call(s, "A.b", nullptr) || t.async_wait(asio::use_awaitable));
    co_return static_cast<int>(r.index());
  };
  EXPECT_EQ(core::block_on(raced()), 1);  // the timer won; the call was abandoned
  EXPECT_EQ(core::block_on(render::cdp_call(s, "A.b", nullptr)), Json(7));
}

TEST(DevToolsChannel, FortyMegabyteScreenshotReplyArrivesWhole) {
  // 30,000,000 divides by 3, so the encoder below needs no padding and may read i + 1 and i + 2
  // without a bounds check.
  std::string bytes(30 * 1000 * 1000, '\0');
  // A fixed formula instead of random data, so each run sends the same bytes. They vary along the
  // buffer, so a piece lost or put in the wrong place changes the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  // Standard Base64 of the bytes, made here independently of the decoder under test.
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  b64.reserve(bytes.size() / 3 * 4 + 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts to unsigned char matter: a plain char of 0x80 or more may be negative, and its
    // sign bits would spill over the other two bytes.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    // The 24 bits go out as four groups of six, highest first. A first byte of 0x68 gives 0x68 >>
    // 2 = 26, which is "a".
    b64 += abc[v >> 18 & 63];
    b64 += abc[v >> 12 & 63];
    b64 += abc[v >> 6 & 63];
    b64 += abc[v & 63];
  }
  // 30,000,000 / 3 * 4 = 40,000,000 characters, so the limit is met exactly. It guards the size
  // the test is about if the buffer is ever changed.
  ASSERT_GE(b64.size(), 40u * 1000 * 1000);
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), "\"result\":{\"data\":\"" + b64 + "\"}"))};
  });
  auto s = attach(fake);
  std::string got = core::block_on(render::capture_screenshot(s, Json{{"format", "png"}}));
  EXPECT_EQ(got.size(), bytes.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch doesn't print both 30 MB strings. The
  // sizes are compared on their own first, which gives a readable figure for a short reply.
  EXPECT_TRUE(got == bytes);
}

TEST(DevToolsChannel, ScreenshotDataTable) {
  // The last three rows differ from valid Base64 in one way each. In "aGl=" the l is 37 (100101),
  // whose two lowest bits belong to no byte and must be zero; k is 36 (100100) and passes. "aGk"
  // lacks its padding, and "-" is not in the standard alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("result":{})", ""},                    // no data: no bytes, no error
      {R"("result":{"data":5})", ""},            // data that is no text: no bytes
      {R"("result":{"data":"aGk="})", "hi"},
      {R"("result":{"data":"aGl="})", "!the data isn't valid Base64"},
      {R"("result":{"data":"aGk"})", "!the data isn't valid Base64"},
      {R"("result":{"data":"a-k="})", "!the data isn't valid Base64"},
  };
  size_t next = 0;
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), cases[next++].first))};
  });
  auto s = attach(fake);
  for (const auto& [rest, expected] : cases) {
    std::string got;
    try {
      got = core::block_on(render::capture_screenshot(s, Json{{"format", "jpeg"}, {"quality", 72}}));
    } catch (const Error& e) {
      got = "!" + error_text(e);
    }
    EXPECT_EQ(got, expected) << rest;
  }
  // Only the first command is compared; each row sends the same parameters.
  EXPECT_EQ(fake.received().at(0),
            R"({"id":1,"method":"Page.captureScreenshot","params":{"format":"jpeg","quality":72}})");
}

TEST(DevToolsChannel, EvaluateValuesAndScriptErrors) {
  // exceptionDetails decides before the result's value does. An Error's description is cut at its
  // first line, dropping the stack; a thrown plain value is joined to the text, giving "Uncaught
  // (in promise) no". An undefined result reads as null. The last row needs the R"j( delimiter
  // because its text contains `)"`, which would end a plain raw string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("result":{"result":{"type":"number","value":2,"description":"2"}})", "2"},
      {R"("result":{"result":{"type":"undefined"}})", "null"},
      {R"("result":{"result":{"type":"object","value":{"a":[1]}}})", R"({"a":[1]})"},
      {R"("result":{"result":{"type":"object","subtype":"error"},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom\n    at <anonymous>:1:7"}}})",
       "!the page script failed: Error: boom"},
      {R"j("result":{"result":{"type":"string","value":"no"},"exceptionDetails":{"text":"Uncaught (in promise)","exception":{"type":"string","value":"no"}}})j",
       "!the page script failed: Uncaught (in promise) no"},
  };
  size_t next = 0;
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), cases[next++].first))};
  });
  auto s = attach(fake);
  for (const auto& [rest, expected] : cases) {
    std::string got;
    try {
      got = json::compact(core::block_on(render::evaluate(s, "x")));
    } catch (const Error& e) {
      got = "!" + error_text(e);
    }
    EXPECT_EQ(got, expected) << rest;
  }
}

// The fake plays a page that isn't ready for the first two checks, so the test sees open_page
// repeat its check and go on only at the third.
TEST(DevToolsChannel, OpenPageSendsViewportNavigationAndReadinessInOrder) {
  int ready_checks = 0;
  FakeDevTools fake([&](const auto& c, const auto&) {
    std::string method = c.value("method", "");
    std::string rest = R"("result":{})";
    if (method == "Runtime.evaluate") {
      std::string expr = c["params"].value("expression", "");
      // rfind with position 0 tests for a prefix. The expression that waits for fonts starts
      // differently, so it gets the plain {} result and doesn't count as a readiness check.
      if (expr.rfind("document.readyState", 0) == 0) {
        ++ready_checks;
        // Not-true values first: the string "true", the number 1, then the boolean.
        rest = ready_checks == 1   ? R"("result":{"result":{"type":"string","value":"true"}})"
               : ready_checks == 2 ? R"("result":{"result":{"type":"number","value":1}})"
                                   : R"("result":{"result":{"type":"boolean","value":true}})";
      }
    }
    return std::vector{FakeFrame::text(reply(id_of(c), rest))};
  });
  auto s = attach(fake);
  // Quotes, a backslash and a newline have to survive two layers: the JSON of the command and the
  // JavaScript string literal inside the readiness expression.
  const std::string url = "http://127.0.0.1:1/a \"b\"\\c\n.html";
  core::block_on(render::open_page(s, url, 1280, 800, 0.5));
  auto got = fake.received();
  // One viewport command, one navigation, three readiness checks and one wait for fonts. ASSERT,
  // because the lines below index up to got[5].
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0],
            R"({"id":1,"method":"Emulation.setDeviceMetricsOverride","params":{"width":1280,"height":800,"deviceScaleFactor":0.5,"mobile":false}})");
  EXPECT_EQ(got[1], R"({"id":2,"method":"Page.navigate","params":{"url":"http://127.0.0.1:1/a \"b\"\\c\n.html"}})");
  // Parsed first, which removes the JSON layer, so the expected text below shows only the escaping
  // of the JavaScript literal. The expression asks for the address as well as readyState: a
  // document that is complete but has another address isn't ready.
  auto check = Json::parse(got[2]);
  EXPECT_EQ(check["params"]["expression"],
            "document.readyState === 'complete' && ((bare) => bare(document.URL) === "
            "bare(\"http://127.0.0.1:1/a \\\"b\\\"\\\\c\\n.html\"))((u) => { const x = new URL(u); "
            "x.hash = ''; return decodeURI(x.href); })");
  // In {"id":3,... the digit sits at index 6, so swapping that one character for 4 gives the next
  // command. The repeated check must be the same apart from its id.
  EXPECT_EQ(got[3], got[2].substr(0, 6) + "4" + got[2].substr(7));
  // The race ends with false after 10,000 ms, so fonts that never settle don't hold the page back
  // for good.
  EXPECT_EQ(Json::parse(got[5])["params"]["expression"],
            "Promise.race([document.fonts.ready.then(() => true), new Promise((resolve) => "
            "setTimeout(() => resolve(false), 10000))])");
  // The text "true" and the number 1 were both refused; only the boolean ended the wait.
  EXPECT_EQ(ready_checks, 3);
}

// open_page must stop at the first command that fails, or the page would load at the wrong size.
TEST(DevToolsChannel, FailedViewportMeansNoNavigation) {
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), R"("error":{"message":"bad"})"))};
  });
  auto s = attach(fake);
  EXPECT_THROW(core::block_on(render::open_page(s, "about:blank", 10, 10, NAN)), Error);
  auto got = fake.received();
  // The viewport command went out and nothing after it, so no Page.navigate reached the browser.
  ASSERT_EQ(got.size(), 1u);
  // JSON has no NaN, so the scale is sent as null and the refusal is left to the browser.
  EXPECT_NE(got[0].find(R"("deviceScaleFactor":null)"), std::string::npos);
}

TEST(DevToolsChannel, PageSizeTakesTheFallbacksAndTheCallersCap) {
  struct Case {
    std::string metrics;  // the result of Page.getLayoutMetrics
    std::optional<double> cap;
    double width, height;
    bool cut;
  };
  // A width or height that is missing, not a number, zero or negative is replaced by 1440 or 900.
  // The cap applies after that: with -3 and a cap of 500 the height goes to 900, then 500, and
  // counts as cut. A height equal to the cap is not cut.
  const std::vector<Case> cases = {
      {R"({"cssContentSize":{"width":1200,"height":5000}})", std::nullopt, 1200, 5000, false},
      {R"({"cssContentSize":{"width":1200,"height":8000}})", 7000.0, 1200, 7000, true},
      {R"({"cssContentSize":{"width":1200,"height":7000}})", 7000.0, 1200, 7000, false},
      {R"({})", std::nullopt, 1440, 900, false},
      {R"({"cssContentSize":{"width":"wide","height":-3}})", 500.0, 1440, 500, true},
      {R"({"cssContentSize":{"width":0,"height":null}})", std::nullopt, 1440, 900, false},
  };
  size_t next = 0;
  FakeDevTools fake([&](const auto& c, const auto&) {
    return std::vector{FakeFrame::text(reply(id_of(c), "\"result\":" + cases[next++].metrics))};
  });
  auto s = attach(fake);
  for (const auto& c : cases) {
    auto size = core::block_on(render::measure_page(s, c.cap));
    EXPECT_EQ(size.width, c.width) << c.metrics;
    EXPECT_EQ(size.height, c.height) << c.metrics;
    EXPECT_EQ(size.cut, c.cut) << c.metrics;
  }
  // The clip keeps the page's own 1200 by 700 and carries the scale separately; the size isn't
  // multiplied by 0.5.
  EXPECT_EQ(render::page_clip({1200, 700, false}, 0.5),
            Json::parse(R"({"x":0,"y":0,"width":1200.0,"height":700.0,"scale":0.5})"));
}

TEST(DevToolsChannel, KeptEventsArriveWithTheRepliesInOrderAndUpToTheirCap) {
  // Each command brings three load events numbered from ten times its id, then one event of
  // another kind, then the reply. Command 2 therefore brings 20, 21 and 22.
  FakeDevTools fake([](const auto& c, const auto&) {
    auto id = id_of(c);
    std::vector<FakeFrame> frames;
    for (int i = 0; i < 3; ++i) {
      frames.push_back(FakeFrame::text(R"({"method":"Page.loadEventFired","params":{"n":)" +
                                       std::to_string(id * 10 + i) + "}}"));
    }
    frames.push_back(FakeFrame::text(R"({"method":"Page.frameNavigated","params":{}})"));
    frames.push_back(FakeFrame::text(reply(id)));
    return frames;
  });
  auto s = attach(fake);
  core::block_on(render::cdp_call(s, "A.b", nullptr));  // nothing kept yet
  // Keeping starts here and doesn't reach back: the events of command 1 have already been read and
  // skipped.
  render::keep_events(s, {"Page.loadEventFired"}, 4);
  core::block_on(render::cdp_call(s, "A.b", nullptr));
  core::block_on(render::cdp_call(s, "A.b", nullptr));
  auto events = render::take_events(s);
  // Command 2 fills three places and command 3 the fourth, with 30. The earliest events stay, and
  // 31 and 32 are turned away.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].method, "Page.loadEventFired");
  EXPECT_EQ(events[0].params, Json({{"n", 20}}));
  EXPECT_EQ(events[3].params, Json({{"n", 30}}));
  // Counts 31 and 32 only. The Page.frameNavigated events were never asked for, so they don't
  // count as dropped.
  EXPECT_EQ(render::dropped_events(s), 2u);
  // Taking the events empties the store, so a second take must not return them again.
  EXPECT_TRUE(render::take_events(s).empty());
}

TEST(DevToolsChannel, PageEventsTellConsoleExceptionsAndFailedRequests) {
  // The failure of request 7 carries no address, so it has to be looked up from the request sent
  // earlier under the same id. The cancelled request and the answer with status 200 must give no
  // event.
  const std::vector<std::string> events = {
      R"({"method":"Network.requestWillBeSent","params":{"requestId":"7","request":{"url":"http://127.0.0.1:9/a.png"}}})",
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"error","args":[{"type":"string","value":"bad"},{"type":"number","value":2},{"type":"object","description":"Object"}]}})",
      R"({"method":"Runtime.exceptionThrown","params":{"exceptionDetails":{"text":"Uncaught","url":"http://x/app.js","exception":{"description":"TypeError: nope\n    at app.js:1"}}}})",
      R"({"method":"Network.loadingFailed","params":{"requestId":"7","errorText":"net::ERR_CONNECTION_REFUSED"}})",
      R"({"method":"Network.loadingFailed","params":{"requestId":"8","errorText":"net::ERR_ABORTED","canceled":true}})",
      R"({"method":"Network.responseReceived","params":{"requestId":"9","response":{"url":"http://x/missing.css","status":404}}})",
      R"({"method":"Network.responseReceived","params":{"requestId":"10","response":{"url":"http://x/ok.css","status":200}}})",
  };
  bool sent = false;
  FakeDevTools fake([&](const auto& c, const auto&) {
    std::vector<FakeFrame> frames;
    // The events go out ahead of the reply to Network.enable, so they arrive while
    // watch_page_events is still waiting for that command. `sent` keeps them from being sent
    // twice.
    if (c.value("method", "") == "Network.enable" && !sent) {
      sent = true;
      for (const auto& e : events) frames.push_back(FakeFrame::text(e));
    }
    frames.push_back(FakeFrame::text(reply(id_of(c))));
    return frames;
  });
  auto s = attach(fake);
  core::block_on(render::watch_page_events(s));
  // Nothing more is sent by the fake, so this also shows that reading for a set time ends quietly
  // when no frame comes.
  core::block_on(render::read_events_for(s, std::chrono::milliseconds(50)));
  auto got = render::take_page_events(s);
  using K = render::PageEvent::Kind;
  struct Want {
    K kind;
    std::string level, text, url;
  };
  // Console arguments are joined by spaces, and an object without a value shows its description:
  // "bad 2 Object". An exception keeps the first line of its description and loses the stack.
  const std::vector<Want> want = {
      {K::console, "error", "bad 2 Object", ""},
      {K::exception, "error", "TypeError: nope", "http://x/app.js"},
      {K::network, "error", "net::ERR_CONNECTION_REFUSED", "http://127.0.0.1:9/a.png"},
      {K::network, "error", "HTTP 404", "http://x/missing.css"},
  };
  // ASSERT, because the loop below indexes `got` by the length of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].level, want[i].level) << i;
    EXPECT_EQ(got[i].text, want[i].text) << i;
    EXPECT_EQ(got[i].url, want[i].url) << i;
  }
  auto sent_methods = fake.received();
  // Watching takes two commands, Runtime.enable first. Reading events for a time sends none.
  ASSERT_EQ(sent_methods.size(), 2u);
  EXPECT_NE(sent_methods[0].find("Runtime.enable"), std::string::npos);
}

// Calls given up by a time limit of their caller (`||` with a timer) just as their reply arrives,
// over and over: the caller's cancellation crosses to the connection's strand while the receive
// there ends, and neither may touch what the other already freed (this crashed the process).
TEST(DevToolsChannel, CallsGivenUpJustAsTheirReplyArrivesNeverCrash) {
  std::atomic<int> n{0};
  // The delay runs 0, 397, 794 and so on up to 1985 µs, then wraps to 382, so it keeps shifting
  // against the caller's limits. The counter is atomic, so it doesn't matter which thread runs the
  // handler.
  FakeDevTools fake([&n](const auto& c, const auto&) {
    // Replies after 0 to 2 ms, so that they land around the caller's time limit.
    std::this_thread::sleep_for(std::chrono::microseconds((n++ * 397) % 2000));
    return std::vector{FakeFrame::text(reply(id_of(c), R"("result":1)"))};
  });
  auto s = attach(fake);
  using namespace asio::experimental::awaitable_operators;
  auto race = [&](int rounds) -> asio::awaitable<std::pair<int, int>> {
    int answered = 0, given_up = 0;
    for (int i = 0; i < rounds; ++i) {
      asio::steady_timer t(co_await asio::this_coro::executor);
      // Limits run from 200 to 1999 µs in steps of 131: round 13 waits 1903 µs, round 14 wraps to
      // 234. They cover much the same range as the delays but in another rhythm, so the two keep
      // meeting at different points.
      t.expires_after(std::chrono::microseconds(200 + (i * 131) % 1800));
      auto r = co_await (render::cdp_call(s, "A.b", nullptr) || t.async_wait(asio::use_awaitable));
      ++(r.index() == 0 ? answered : given_up);
    }
    co_return std::make_pair(answered, given_up);
  };
  auto [answered, given_up] = core::block_on(race(3000));
  // How many calls win depends on the machine, so only the sum is fixed: each round must end one
  // way or the other, and none may hang.
  EXPECT_EQ(answered + given_up, 3000);
  // The channel still works: a call after the races gets its own reply.
  EXPECT_EQ(core::block_on(render::cdp_call(s, "A.b", nullptr, std::chrono::seconds(10))), Json(1));
}
