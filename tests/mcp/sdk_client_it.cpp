// The tool server through the real MCP client library (stdio transport): handshake, tool list and
// tool calls as an agent makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/text.hpp"
#include "render/image_reader.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/sdk_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using test::run_sdk_client;

// Writes small pages into a temporary project, sends a list of steps through one client run and
// then checks the finished report. Entries in `steps` follow the order of the calls, so an index
// in a check refers to the step at that position in the request. The steps of a run share one
// server, which is how a later call can show that an earlier one left it usable. Size assertions
// come before indexing, and every test ends by expecting nothing on the server's standard error.
TEST(McpSdkClient, HandshakeToolListAndAFailingCall) {
  files::TempDir project;
  std::ofstream(project.path() / "index.html") << "<h1>Hello</h1>";
  // Nothing may leave the machine: the font search fails without its catalogue.
  files::TempDir data("morvane-sdk-data-");
  files::write_file_atomic(data.path() / "endpoints.json", R"({"loopbackOnly": true})");
  Json report = run_sdk_client(project.path(),
                               R"([{"call":"Screenshot"},{"call":"search_fonts"}])",
                               {"MORVANE_ENDPOINTS=" + (data.path() / "endpoints.json").string(),
                                "XDG_DATA_HOME=" + data.path().string()});
  // The version is spliced in from the build's macro, so the expectation follows a version change
  // without an edit here.
  EXPECT_EQ(report["serverVersion"], Json::parse(std::string(R"({"name":"morvane","version":")") + MORVANE_VERSION + "\"}"));
  EXPECT_EQ(report["capabilities"], Json::parse(R"({"tools":{}})"));
  // The tools whose bodies are built, in the table's order.
  ASSERT_EQ(report["tools"].size(), 15u);
  EXPECT_EQ(report["tools"][0]["name"], "screenshot");
  EXPECT_EQ(report["tools"][1]["name"], "inspect");
  EXPECT_EQ(report["tools"][2]["name"], "check");
  EXPECT_EQ(report["tools"][3]["name"], "copy_starter");
  EXPECT_EQ(report["tools"][4]["name"], "generate_design_system");
  EXPECT_EQ(report["tools"][5]["name"], "voice_preset");
  EXPECT_EQ(report["tools"][6]["name"], "search_photos");
  EXPECT_EQ(report["tools"][14]["name"], "open_pull_request");
  EXPECT_EQ(report["tools"][1]["inputSchema"]["required"], Json::parse(R"(["script"])"));
  ASSERT_EQ(report["steps"].size(), 2u);
  // Tool names are case-sensitive: `Screenshot` doesn't find `screenshot`. The failure arrives as
  // a normal result marked isError and not as a protocol error, so the agent can read it.
  EXPECT_EQ(report["steps"][0],
            Json::parse(R"({"content":[{"type":"text","text":"unknown tool Screenshot"}],"isError":true})"));
  EXPECT_EQ(report["steps"][1]["isError"], true);
  // `rfind(prefix, 0) == 0` is a starts-with test: it can match at position 0 only. It leaves the
  // rest of the message, which may differ between machines, unchecked. The same idiom is used
  // throughout these tests.
  EXPECT_EQ(report["steps"][1]["content"][0]["text"].get<std::string>().rfind("couldn't reach fonts.google.com", 0), 0u)
      << report["steps"][1].dump();
  EXPECT_EQ(report["ping"], Json::object());
  // The client stops the server with a signal: it ends quietly.
  EXPECT_EQ(report["serverStderr"], "");
}

TEST(McpSdkClient, ScreenshotAndInspectOfAFixtureProject) {
  files::TempDir project;
  // Given to the server as TMPDIR, so that anything the browser leaves behind shows up in a folder
  // this test can inspect at the end.
  files::TempDir tmp("morvane-sdk-tmp-");
  files::TempDir cache("morvane-sdk-cache-");
  std::ofstream(project.path() / "index.html")
      << "<!doctype html><style>html,body{margin:0}#card{margin:32px;width:400px;height:250px;"
         "background:#3366ff;border-radius:12px}</style><div id=card></div>"
         "<div style='height:1200px'></div>";
  Json report = run_sdk_client(
      project.path(),
      R"([{"call":"screenshot","arguments":{"width":800}},)"
      R"({"call":"screenshot","arguments":{"selector":"#card"}},)"
      R"({"call":"inspect","arguments":{"script":"const r = document.getElementById('card').getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height, bg: getComputedStyle(document.getElementById('card')).backgroundColor}"}}])",
      {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()});
  ASSERT_EQ(report["steps"].size(), 3u) << report.dump();

  const Json& full = report["steps"][0];
  EXPECT_FALSE(full.contains("isError")) << full.dump();
  ASSERT_EQ(full["content"].size(), 2u);
  EXPECT_EQ(full["content"][0]["type"], "image");
  EXPECT_EQ(full["content"][0]["mimeType"], "image/jpeg");
  // Reads the size from the decoded image itself, so a correct label on a wrongly sized picture
  // would still fail.
  auto size = test::jpeg_size(text::base64_decode(full["content"][0]["data"].get<std::string>()));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, std::make_pair(800u, 1514u));  // 32 + 250 + 32 (the margins) + 1200
  EXPECT_EQ(full["content"][1], Json::parse(R"j({"type":"text","text":"index.html at 800px wide (800\u00d71514 CSS px)"})j"));

  const Json& card = report["steps"][1];
  size = test::jpeg_size(text::base64_decode(card["content"][0]["data"].get<std::string>()));
  ASSERT_TRUE(size.has_value());
  // The element's own box without its 32px margins. The call gave no width, so the label names the
  // default viewport of 1440.
  EXPECT_EQ(*size, std::make_pair(400u, 250u));
  // The literal is split after `\x97` because a hex escape takes in every hex digit that follows;
  // joined, the digits of 250 would become part of the escape.
  EXPECT_EQ(card["content"][1]["text"], "index.html at 1440px wide (400\xc3\x97" "250 CSS px)");

  // The script's object comes back as JSON text indented by two spaces. The position is the 32px
  // margin, and #3366ff reads as 51, 102, 255 because the browser reports computed colours in
  // decimal.
  EXPECT_EQ(report["steps"][2],
            Json::parse(R"j({"content":[{"type":"text","text":"{\n  \"x\": 32,\n  \"y\": 32,\n  \"w\": 400,\n  \"h\": 250,\n  \"bg\": \"rgb(51, 102, 255)\"\n}"}]})j"));
  // The server kept one browser for the three calls and ended it when the client stopped it.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a profile folder was left behind";
  EXPECT_EQ(report["serverStderr"], "");
}

// Answers that would be larger than the line the client reads (a 3840×4000 viewport of grain, a
// page that opens 8,000 alerts, an unknown method of 3 MiB) stay well within it, and the
// connection goes on serving.
TEST(McpSdkClient, LargeAnswersStayWithinTheClientsLineAndTheToolsStayUsable) {
  files::TempDir project;
  files::TempDir tmp("morvane-sdk-tmp-");
  std::ofstream(project.path() / "index.html") << "<!doctype html><p>plain</p>";
  // Noise compresses badly, which is what pushes the image over the limit. The generator starts
  // from a fixed seed, so each run draws the same grain; `>>> 24` takes the top eight bits as a
  // channel value, and every fourth byte is set to 255 to keep the pixels opaque.
  std::ofstream(project.path() / "grain.html")
      << "<!doctype html><style>html,body{margin:0}</style><canvas id=c width=3840 height=4000></canvas><script>"
         "const c = document.getElementById('c'), g = c.getContext('2d'), d = g.createImageData(3840, 4000);"
         "let x = 12345; for (let i = 0; i < d.data.length; i++) { x = (x * 1103515245 + 12345) >>> 0;"
         " d.data[i] = (i & 3) === 3 ? 255 : x >>> 24; } g.putImageData(d, 0, 0);</script>";
  // An alert blocks the script until it is dismissed, so the paragraph is parsed only after all
  // the dialogs in the loop are gone. Reading `after` therefore shows that the loop ran to its
  // end.
  std::ofstream(project.path() / "alerts.html")
      << "<!doctype html><script>for (let i = 0; i < 8000; i++) alert('tick ' + i);</script><p>after</p>";
  Json report = run_sdk_client(
      project.path(),
      R"([{"call":"screenshot","arguments":{"page":"grain.html","width":3840,"height":4000,"full_page":false}},)"
      R"({"call":"inspect","arguments":{"page":"alerts.html","script":"return document.body.textContent"}},)"
      R"({"request":"m","repeat":3145728},)"
      R"({"call":"inspect","arguments":{"script":"return 1 + 1"}}])",
      {"TMPDIR=" + tmp.path().string()});
  // The dump is cut because this report can hold megabytes of image data, which would bury the
  // failure message.
  ASSERT_EQ(report["steps"].size(), 4u) << report.dump().substr(0, 2000);

  const Json& shot = report["steps"][0];
  EXPECT_FALSE(shot.contains("isError")) << shot.dump().substr(0, 1000);
  ASSERT_EQ(shot["content"].size(), 2u);
  const std::string data = shot["content"][0]["data"].get<std::string>();
  // The limit applies to the base64 text and not to the JPEG: 4 << 20 is 4,194,304 characters,
  // which hold 3,145,728 bytes of image at four characters for three bytes.
  EXPECT_LE(data.size(), std::size_t{4} << 20);
  auto size = test::jpeg_size(text::base64_decode(data));
  ASSERT_TRUE(size.has_value());
  // Scaled as a whole, and the label says by how much.
  const std::string label = shot["content"][1]["text"].get<std::string>();
  const std::string head = "grain.html at 3840px wide (viewport, shown at ";
  ASSERT_EQ(label.rfind(head, 0), 0u) << label;
  EXPECT_NE(label.find("% of its size to keep the image within 4.0 MiB)"), std::string::npos) << label;
  // std::stol stops at the first character that isn't a digit, so text going on with `62% of its
  // size` gives 62. The prefix assertion above guarantees that the number starts at head.size().
  const long percent = std::stol(label.substr(head.size()));
  EXPECT_LT(size->first, 3840u);
  // The label gives a whole percentage, so the true scale may differ by up to one point, plus a
  // pixel for rounding. At 62% the expected width is 2380.8 and the tolerance 39.4, which accepts
  // 2341.4 to 2420.2.
  EXPECT_NEAR(size->first, 3840.0 * percent / 100, 3840 * 0.01 + 1) << label;
  EXPECT_NEAR(size->second, 4000.0 * percent / 100, 4000 * 0.01 + 1) << label;

  // The page's 8,000 alerts are one note.
  EXPECT_EQ(report["steps"][1],
            Json::parse(R"j({"content":[{"type":"text","text":"\"after\""},{"type":"text","text":"The page opened 8,000 alert dialogs and Morvane dismissed each; the first: \"tick 0\""}]})j"));

  // A step without an `error` member gives an empty string here, so the checks below fail with a
  // message instead of throwing.
  const std::string unknown = report["steps"][2].value("error", "");
  EXPECT_EQ(unknown.rfind("MCP error -32601: unknown method mmmm", 0), 0u) << unknown.substr(0, 200);
  // The method name alone is 3 MiB, so a short message proves that it was cut; the note after the
  // ellipsis still gives its full length in bytes.
  EXPECT_LT(unknown.size(), 400u);
  EXPECT_NE(unknown.find("\u2026 (3145728 bytes)"), std::string::npos) << unknown.substr(0, 400);

  // No page is named, so this runs on index.html, and it comes last to show the connection still
  // works after the three oversized steps.
  EXPECT_EQ(report["steps"][3], Json::parse(R"({"content":[{"type":"text","text":"2"}]})"));
  EXPECT_EQ(report["ping"], Json::object());
  EXPECT_EQ(report["serverStderr"], "");
}

// Dialogs: a page that opens alerts every few milliseconds holds up no call, the dialogs a call's
// page opens are summed in that call's answer only, and what a page opens after its call has
// answered is never credited to a later call.
TEST(McpSdkClient, DialogStormsHoldUpNoCallAndBelongToTheirOwnCall) {
  files::TempDir project;
  files::TempDir tmp("morvane-sdk-tmp-");
  std::ofstream(project.path() / "index.html") << "<!doctype html><p>plain</p>";
  std::ofstream(project.path() / "storm5.html") << "<!doctype html><script>setInterval(() => alert('tick'), 5);</script>";
  std::ofstream(project.path() / "storm50.html") << "<!doctype html><script>setInterval(() => confirm('tock'), 50);</script>";
  std::ofstream(project.path() / "once.html") << "<!doctype html><script>setTimeout(() => prompt('once?'), 100);</script>";
  // Two seconds leave room for about 400 alerts at 5 ms and 40 confirms at 50 ms, well above the
  // ten that `summed` asks for even on a slow machine. The single prompt at 100 ms also falls
  // inside the wait.
  const std::string wait = "await new Promise((r) => setTimeout(r, 2000)); return 1";
  Json steps = Json::array();
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "storm5.html"}, {"script", wait}}}});
  // Sits directly after the fastest storm on purpose: alerts still firing from that page would
  // land in this answer if dialogs were credited by time and not by page.
  steps.push_back({{"call", "screenshot"}, {"arguments", {{"full_page", false}}}});
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "storm50.html"}, {"script", wait}}}});
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "once.html"}, {"script", wait}}}});
  steps.push_back({{"call", "inspect"}, {"arguments", {{"script", "return 3"}}}});
  Json report = run_sdk_client(project.path(), json::compact(steps), {"TMPDIR=" + tmp.path().string()});
  ASSERT_EQ(report["steps"].size(), 5u) << report.dump().substr(0, 2000);
  for (const Json& step : report["steps"]) EXPECT_FALSE(step.contains("isError")) << step.dump().substr(0, 500);

  // Checks a note whose count can't be known beforehand by matching the fixed text on both sides
  // and reading what is left. From `The page opened 1,204 alert dialogs and ...` the middle is
  // `1,204`, which becomes 1204 once the comma is removed. A failed ASSERT leaves only this
  // lambda; the test itself goes on.
  auto summed = [](const Json& step, const std::string& kind, const std::string& answer, const std::string& first) {
    ASSERT_EQ(step["content"].size(), 2u) << step.dump().substr(0, 500);
    const std::string note = step["content"][1]["text"].get<std::string>();
    const std::string head = "The page opened ";
    const std::string tail = " " + kind + " dialogs and Morvane " + answer + "; the first: \"" + first + "\"";
    ASSERT_EQ(note.rfind(head, 0), 0u) << note;
    // Guards the subtraction below: the sizes are unsigned, so a note shorter than head and tail
    // together would wrap to a huge length. Strictly greater also leaves at least one character
    // for the count.
    ASSERT_GT(note.size(), head.size() + tail.size()) << note;
    EXPECT_EQ(note.substr(note.size() - tail.size()), tail) << note;
    std::string count = note.substr(head.size(), note.size() - head.size() - tail.size());
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    EXPECT_GE(std::stoul(count), 10u) << note;
  };
  summed(report["steps"][0], "alert", "dismissed each", "tick");
  // The storm went on after its call had answered: none of it is this page's.
  EXPECT_EQ(report["steps"][1]["content"].size(), 2u) << report["steps"][1].dump().substr(0, 500);
  EXPECT_EQ(report["steps"][1]["content"][1]["text"], "index.html at 1440px wide (viewport)");
  // A confirm has an answer the page can read, so its note says which one was given; an alert has
  // none to report.
  summed(report["steps"][2], "confirm", "dismissed each (as Cancel)", "tock");
  // A single dialog is worded without a count and without `the first`.
  EXPECT_EQ(report["steps"][3]["content"][1]["text"],
            "The page opened a prompt dialog and Morvane dismissed it (as Cancel): \"once?\"");
  // One content entry means no dialog note, although the pages before this one opened dialogs.
  EXPECT_EQ(report["steps"][4], Json::parse(R"({"content":[{"type":"text","text":"3"}]})"));
  EXPECT_EQ(report["serverStderr"], "");
}

// What pages do that a plain browser takes in its stride: declaring names the tools' own scripts
// once took, replacing TextEncoder, leaving out <meta charset>; and what no page name may hold.
TEST(McpSdkClient, PagesRunAsInABrowserAndOddRequestsAnswerInMorvanesWords) {
  files::TempDir project;
  files::TempDir tmp("morvane-sdk-tmp-");
  std::ofstream(project.path() / "index.html") << "<!doctype html><p>plain</p>";
  // A `let` or `const` that clashes with an existing global lexical name is a SyntaxError and
  // would stop the whole script. The sum 1 + 2 + 3 = 6 is therefore reached only when none of
  // these names is taken, and the empty list beside it shows that no page error was recorded.
  std::ofstream(project.path() / "names.html")
      << "<!doctype html><script>let __ce = 1; const __morvaneCut = 2; var cut = 3; window.sum = __ce + __morvaneCut + cut;</script>";
  std::ofstream(project.path() / "encoder.html") << "<!doctype html><script>window.TextEncoder = undefined;</script>";
  // Holds UTF-8 bytes and no charset declaration, which a browser could otherwise read in a legacy
  // encoding. The literal is split after `\x9f` because the `e` that follows is a hex digit as
  // well.
  std::ofstream(project.path() / "letters.html") << "<!doctype html><p id=p>Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 caf\xc3\xa9</p>";
  // A height without a width: one side of zero is enough to leave nothing to capture.
  std::ofstream(project.path() / "flat.html") << "<!doctype html><div id=z style='width:0;height:20px'></div>";
  Json steps = Json::array();
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "names.html"}, {"script", "return [window.sum, window.__morvaneErrors]"}}}});
  // Two million characters divided by 1,048,576 is about 1.9, the size the expected message gives
  // against its limit of 1.0 MiB.
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "encoder.html"}, {"script", "throw new Error('own ' + 'x'.repeat(2000000))"}}}});
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "letters.html"}, {"script", "return document.getElementById('p').textContent"}}}});
  // The length is given because the literal has a NUL inside: 10 characters, the NUL and 4 more
  // make 15. Built from the plain literal, the string would end at `index.html` and name a real
  // page.
  steps.push_back({{"call", "screenshot"}, {"arguments", {{"page", std::string("index.html\0.png", 15)}}}});
  steps.push_back({{"call", "screenshot"}, {"arguments", {{"page", "flat.html"}, {"selector", "#z"}}}});
  Json report = run_sdk_client(project.path(), json::compact(steps), {"TMPDIR=" + tmp.path().string()});
  ASSERT_EQ(report["steps"].size(), 5u) << report.dump().substr(0, 2000);
  EXPECT_EQ(report["steps"][0], Json::parse(R"({"content":[{"type":"text","text":"[\n  6,\n  []\n]"}]})"));
  const std::string own = report["steps"][1]["content"][0].value("text", "");
  EXPECT_EQ(report["steps"][1].value("isError", false), true);
  EXPECT_EQ(own.rfind("the error is 1.9 MiB of text, more than the 1.0 MiB a tool result may hold; it begins: "
                      "the page script failed: Error: own xxx", 0), 0u) << own.substr(0, 300);
  // The error has to be the one the script threw; a mention of TextEncoder would mean that the
  // tool's own code had tripped over the page's replacement.
  EXPECT_EQ(own.find("TextEncoder"), std::string::npos) << own.substr(0, 300);
  EXPECT_EQ(report["steps"][2], Json::parse("{\"content\":[{\"type\":\"text\",\"text\":\"\\\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 caf\xc3\xa9\\\"\"}]}"));
  // The name is quoted with the NUL written out as an escape, so the message itself holds no raw
  // control character.
  EXPECT_EQ(report["steps"][3],
            Json::parse(R"({"content":[{"type":"text","text":"\"index.html\\u0000.png\" isn't a page name: it holds a NUL character"}],"isError":true})"));
  EXPECT_EQ(report["steps"][4],
            Json::parse("{\"content\":[{\"type\":\"text\",\"text\":\"#z has no area to capture: it is 0\xc3\x97" "20 CSS px\"}],\"isError\":true}"));
  EXPECT_EQ(report["serverStderr"], "");
}

}  // namespace
