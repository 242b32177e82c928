// The page tools through the real binary and the real headless browser: screenshots in every
// mode, measurements of a fixture page with known geometry, fonts and colours, the error answers,
// and the life of the one browser that the server keeps across calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "mcp/tool_server.hpp"
#include "render/image_reader.hpp"

using namespace morvane;
using test::ToolServer;
namespace fs = std::filesystem;

namespace {

const char* kIndex = R"(<!doctype html><html><head><style>
@font-face { font-family: "FixtureSans"; src: url("fonts/fixture.ttf"); }
html, body { margin: 0; background: #ffffff; }
#box { position: absolute; left: 40px; top: 60px; width: 300px; height: 120px; background: rgb(255, 0, 0); }
#title { position: absolute; left: 0; top: 300px; margin: 0; font: 700 24px/30px "FixtureSans", monospace; color: #123456; }
#spacer { height: 2000px; }
</style></head><body><div id="box"></div><h1 id="title">Hello</h1><div id="spacer"></div></body></html>)";

const char* kWide = R"(<!doctype html><html><head><style>
html, body { margin: 0; }
#wide { position: absolute; left: 0; top: 1000px; width: 3200px; height: 400px; background: #00ff00; }
</style></head><body><div id="wide"></div></body></html>)";

const char* kTall = R"(<!doctype html><html><head><style>html, body { margin: 0; } div { height: 12000px; }</style>
</head><body><div></div></body></html>)";

const char* kErrors = R"(<!doctype html><html><head>
<script>throw new Error("boom at load");</script>
<script>console.error("a", 1);</script>
<script>Promise.reject("x");</script>
<script>throw new Error("E".repeat(300));</script>
</head><body></body></html>)";

// Draws the image file named in the query onto a canvas so a script can read its pixels.
const char* kProbe = R"(<!doctype html><html><body><script>
window.pixels = async (file, points) => {
  const img = new Image();
  img.src = file + "?t=" + Date.now();
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext("2d");
  g.drawImage(img, 0, 0);
  return { width: c.width, height: c.height,
           colours: points.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3))) };
};
</script></body></html>)";

class PageTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    project_ = new files::TempDir("morvane-page-tools-");
    const fs::path& p = project_->path();
    std::ofstream(p / "index.html") << kIndex;
    std::ofstream(p / "wide.html") << kWide;
    std::ofstream(p / "tall.html") << kTall;
    std::ofstream(p / "errors.html") << kErrors;
    std::ofstream(p / "probe.html") << kProbe;
    std::ofstream(p / "about us.html") << "<!doctype html><p id=p>spaced</p>";
    fs::create_directories(p / "sub");
    std::ofstream(p / "sub" / "index.html") << "<!doctype html><p id=p>sub</p>";
    fs::create_directories(p / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", p / "fonts" / "fixture.ttf");
    outside_ = new files::TempDir("morvane-page-tools-outside-");
    std::ofstream(outside_->path() / "secret.html") << "<!doctype html><p>secret</p>";
    fs::create_symlink(outside_->path() / "secret.html", p / "linked.html");
  }
  static void TearDownTestSuite() {
    delete project_;
    delete outside_;
  }
  static const fs::path& project() { return project_->path(); }

  // The pixel size and the colours at `points` of a JPEG, as the browser decodes it.
  static Json decode_in_browser(ToolServer& server, const Json& result, const Json& points) {
    std::string jpeg = text::base64_decode(result["content"][0]["data"].get<std::string>());
    files::write_file_atomic(project() / "shot.jpg", jpeg);
    Json r = server.call("inspect", {{"page", "probe.html"},
                                     {"script", "return await pixels('shot.jpg', " +
                                                    json::compact(points) + ")"}});
    auto value = json::parse(ToolServer::text_of(r));
    EXPECT_TRUE(value.has_value()) << r;
    return value.value_or(Json());
  }

 private:
  static inline files::TempDir* project_ = nullptr;
  static inline files::TempDir* outside_ = nullptr;
};

bool near_colour(const Json& rgb, int r, int g, int b) {
  return rgb.is_array() && rgb.size() == 3 && std::abs(rgb[0].get<int>() - r) < 24 &&
         std::abs(rgb[1].get<int>() - g) < 24 && std::abs(rgb[2].get<int>() - b) < 24;
}

struct ShotCase {
  const char* name;
  const char* arguments;
  const char* caption;
  std::uint32_t image_width;
  std::uint32_t image_height;
};

// One server for the whole table: every call reuses the browser that the first one started.
TEST_F(PageTools, ScreenshotTableInOneBrowser) {
  const ShotCase cases[] = {
      {"defaults: full page", "{}", "index.html at 1440px wide (1440\xc3\x97" "2000 CSS px)", 1440, 2000},
      {"no arguments at all", "null", "index.html at 1440px wide (1440\xc3\x97" "2000 CSS px)", 1440, 2000},
      {"phone width", R"({"width":390})", "index.html at 390px wide (390\xc3\x97" "2000 CSS px)", 390, 2000},
      // Clamped to 240; the 340 px of content beyond it are still captured.
      {"width below the bound", R"({"width":100})",
       "index.html at 240px wide (340\xc3\x97" "2000 CSS px)", 340, 2000},
      {"fractional width is the default", R"({"width":390.5,"full_page":false})",
       "index.html at 1440px wide (viewport)", 1440, 900},
      {"viewport", R"({"full_page":false,"width":800,"height":600})",
       "index.html at 800px wide (viewport)", 800, 600},
      {"height above the bound", R"({"full_page":false,"width":300,"height":9999})",
       "index.html at 300px wide (viewport)", 300, 4000},
      {"full_page as a string is still true", R"({"full_page":"false","width":800})",
       "index.html at 800px wide (800\xc3\x97" "2000 CSS px)", 800, 2000},
      {"element", R"({"selector":"#box"})",
       "index.html at 1440px wide (300\xc3\x97" "120 CSS px)", 300, 120},
      {"element wins over full_page false", R"({"selector":"#box","full_page":false})",
       "index.html at 1440px wide (300\xc3\x97" "120 CSS px)", 300, 120},
      {"wide element scaled to 1600", R"({"page":"wide.html","selector":"#wide"})",
       "wide.html at 1440px wide (3200\xc3\x97" "400 CSS px)", 1600, 200},
      {"tall page cut at 7000", R"({"page":"tall.html"})",
       "tall.html at 1440px wide (1440\xc3\x97" "7000 CSS px)", 527, 2560},
      {"page with a space", R"({"page":"about us.html","selector":"#p"})", nullptr, 0, 0},
      {"folder page", R"({"page":"sub","selector":"#p"})", nullptr, 0, 0},
      {"leading ./ and /", R"({"page":"./sub/index.html","full_page":false,"width":500,"height":400})",
       "./sub/index.html at 500px wide (viewport)", 500, 400},
  };
  ToolServer server(project());
  int browser = 0;
  for (const ShotCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = server.call("screenshot", json::parse(c.arguments).value());
    ASSERT_FALSE(r.contains("isError")) << r.dump();
    ASSERT_EQ(r["content"].size(), 2u);
    const Json& image = r["content"][0];
    std::vector<std::string> keys;
    for (auto it = image.begin(); it != image.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "data", "mimeType"}));
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(image["mimeType"], "image/jpeg");
    std::string jpeg = text::base64_decode(image["data"].get<std::string>());
    auto size = test::jpeg_size(jpeg);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(r["content"][1]["type"], "text");
    if (c.caption != nullptr) {
      EXPECT_EQ(r["content"][1]["text"], c.caption);
      // The scaled sizes may differ by one pixel from the exact product.
      EXPECT_NEAR(size->first, c.image_width, 1.0);
      EXPECT_NEAR(size->second, c.image_height, 1.0);
    }
    auto running = server.browsers();
    ASSERT_EQ(running.size(), 1u);
    if (browser == 0) browser = running[0].pid;
    EXPECT_EQ(running[0].pid, browser) << "the browser was replaced";
  }
}

TEST_F(PageTools, ScreenshotsShowThePage) {
  ToolServer server(project());
  Json viewport = server.call("screenshot", {{"full_page", false}, {"width", 800}, {"height", 600}});
  Json seen = decode_in_browser(server, viewport, Json::parse("[[190,120],[600,400],[20,20]]"));
  EXPECT_EQ(seen["width"], 800);
  EXPECT_EQ(seen["height"], 600);
  EXPECT_TRUE(near_colour(seen["colours"][0], 255, 0, 0)) << seen;    // inside #box
  EXPECT_TRUE(near_colour(seen["colours"][1], 255, 255, 255)) << seen;
  EXPECT_TRUE(near_colour(seen["colours"][2], 255, 255, 255)) << seen;

  // The element capture is the box alone: red to its corners.
  Json element = server.call("screenshot", {{"selector", "#box"}});
  seen = decode_in_browser(server, element, Json::parse("[[3,3],[296,116],[150,60]]"));
  EXPECT_EQ(seen["width"], 300);
  EXPECT_EQ(seen["height"], 120);
  for (const Json& c : seen["colours"]) EXPECT_TRUE(near_colour(c, 255, 0, 0)) << seen;

  // A wide element far down the page, scaled by a half.
  Json wide = server.call("screenshot", {{"page", "wide.html"}, {"selector", "#wide"}});
  seen = decode_in_browser(server, wide, Json::parse("[[5,5],[1590,190]]"));
  EXPECT_EQ(seen["width"], 1600);
  EXPECT_EQ(seen["height"], 200);
  for (const Json& c : seen["colours"]) EXPECT_TRUE(near_colour(c, 0, 255, 0)) << seen;
}

TEST_F(PageTools, InspectMeasuresTheFixture) {
  ToolServer server(project());
  const char* script = R"(const box = document.getElementById("box").getBoundingClientRect();
const title = document.getElementById("title");
const s = getComputedStyle(title);
await document.fonts.ready;
const face = [...document.fonts].find((f) => f.family.replace(/"/g, "") === "FixtureSans");
return {
  box: [box.x, box.y, box.width, box.height],
  background: getComputedStyle(document.getElementById("box")).backgroundColor,
  colour: s.color, size: s.fontSize, weight: s.fontWeight, lineHeight: s.lineHeight,
  fontLoaded: face ? face.status : "missing",
  rendersFixture: document.fonts.check('700 24px "FixtureSans"'),
  viewport: [innerWidth, innerHeight, devicePixelRatio],
  query: location.search
}; // measured)";
  Json r = server.call("inspect", {{"script", script}, {"width", 1024}, {"height", 700}});
  ASSERT_FALSE(r.contains("isError")) << r.dump();
  ASSERT_EQ(r["content"].size(), 1u);
  EXPECT_EQ(ToolServer::text_of(r), R"j({
  "box": [
    40,
    60,
    300,
    120
  ],
  "background": "rgb(255, 0, 0)",
  "colour": "rgb(18, 52, 86)",
  "size": "24px",
  "weight": "700",
  "lineHeight": "30px",
  "fontLoaded": "loaded",
  "rendersFixture": true,
  "viewport": [
    1024,
    700,
    1
  ],
  "query": "?raw=1"
})j");
}

TEST_F(PageTools, InspectAnswers) {
  struct Case {
    const char* arguments;
    const char* text;
  };
  const Case cases[] = {
      {"{}", "null"},
      {R"({"script":"const x = 1;"})", "null"},
      {R"({"script":"return 'a \"quoted\" é'"})", R"("a \"quoted\" é")"},
      {R"({"script":"return {}"})", "{}"},
      {R"({"script":"return []"})", "[]"},
      {R"({"script":"await new Promise(r => setTimeout(r, 20)); return {a: [1, {b: null}]}"})",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}"},
      {R"({"script":"return document.title // a trailing comment"})", R"("")"},
      {R"({"page":"about us.html","script":"return document.getElementById('p').textContent"})",
       R"("spaced")"},
      {R"({"page":"sub/","script":"return document.getElementById('p').textContent"})", R"("sub")"},
      {R"({"page":"/index.html?x=1","script":"return location.pathname"})", R"("/index.html")"},
  };
  ToolServer server(project());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Json r = server.call("inspect", json::parse(c.arguments).value());
    EXPECT_FALSE(r.contains("isError")) << r.dump();
    EXPECT_EQ(ToolServer::text_of(r), c.text);
  }
  EXPECT_EQ(server.browsers().size(), 1u);
}

// Page dialogs, which a headless page would wait on for good: each is dismissed (alert, confirm
// and prompt as if cancelled), the tool answers as usual, and its result names the dialog and
// its text after the tool's own items.
TEST_F(PageTools, PageDialogsAreDismissedAndNamedInTheResult) {
  std::ofstream(project() / "alert.html") << R"(<!doctype html><script>alert("Hello there");</script><p id=p>after</p>)";
  std::ofstream(project() / "confirm.html") << R"(<!doctype html><script>window.answer = confirm("Keep going?");</script>)";
  std::ofstream(project() / "button.html")
      << R"html(<!doctype html><button id=b onclick="window.said = prompt('Your name?', 'x')">ask</button>)html";
  struct Case {
    const char* tool;
    Json arguments;
    std::string first_text;  // the tool's own first text item ("" for a screenshot's image)
    std::string note;
  };
  const Case cases[] = {
      {"screenshot", {{"page", "alert.html"}, {"full_page", false}}, "",
       "The page opened an alert dialog and Morvane dismissed it: \"Hello there\""},
      {"inspect", {{"page", "confirm.html"}, {"script", "return window.answer"}}, "false",
       "The page opened a confirm dialog and Morvane dismissed it (as Cancel): \"Keep going?\""},
      {"inspect",
       {{"page", "button.html"}, {"script", "document.getElementById('b').click(); return window.said"}},
       "null", "The page opened a prompt dialog and Morvane dismissed it (as Cancel): \"Your name?\""},
      {"check", {{"page", "alert.html"}}, "", "The page opened an alert dialog and Morvane dismissed it: \"Hello there\""},
  };
  ToolServer server(project());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
    const auto started = std::chrono::steady_clock::now();
    Json r = server.call(c.tool, c.arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(r.contains("isError")) << r.dump().substr(0, 500);
    const Json& content = r.value("content", Json::array());
    ASSERT_GE(content.size(), 2u) << r.dump().substr(0, 500);
    EXPECT_EQ(ToolServer::text_of(r), c.note);
    if (!c.first_text.empty()) EXPECT_EQ(content[0].value("text", ""), c.first_text);
  }
  // A call without a dialog says nothing of one; the same browser served every call.
  Json plain = server.call("inspect", {{"page", "alert.html"}, {"script", "return 1"}});
  EXPECT_EQ(plain.value("content", Json::array()).size(), 2u) << plain.dump();  // its own alert again
  plain = server.call("inspect", {{"script", "return 1"}});
  EXPECT_EQ(plain.value("content", Json::array()).size(), 1u) << plain.dump();
  EXPECT_EQ(server.browsers().size(), 1u);
}

TEST_F(PageTools, ErrorCollectorListsThePageErrors) {
  ToolServer server(project());
  Json r = server.call("inspect", {{"page", "errors.html"}, {"script", "return window.__morvaneErrors"}});
  auto errors = json::parse(ToolServer::text_of(r));
  ASSERT_TRUE(errors && errors->is_array()) << r.dump();
  ASSERT_EQ(errors->size(), 4u) << errors->dump();
  // The rejection is reported when the page's tasks let it; the others come in page order.
  std::vector<std::string> texts;
  for (const Json& e : *errors) texts.push_back(e.get<std::string>());
  auto rejection = std::find(texts.begin(), texts.end(), "Unhandled rejection: x");
  ASSERT_NE(rejection, texts.end()) << errors->dump();
  texts.erase(rejection);
  EXPECT_EQ(texts[0], "Uncaught Error: boom at load");
  EXPECT_EQ(texts[1], "a 1");
  EXPECT_EQ(texts[2], "Uncaught Error: " + std::string(200 - 16, 'E'));
  // Installed once, it runs in every document and starts empty in each.
  r = server.call("inspect", {{"script", "return window.__morvaneErrors"}});
  EXPECT_EQ(ToolServer::text_of(r), "[]");
}

// Every failed call is an error result with the error's text, ends the browser and removes its
// profile folder; the next page tool starts a new browser.
TEST_F(PageTools, FailuresAnswerAndReplaceTheBrowser) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* text;  // the whole text, or its start when it ends in "…"
  };
  const Case cases[] = {
      {"screenshot", R"({"page":"about.html"})", "about.html doesn't exist in the project"},
      {"screenshot", R"({"selector":"#nope"})", "no element matches #nope"},
      {"screenshot", R"({"selector":"!!"})",
       "the page script failed: SyntaxError: Failed to execute 'querySelector' on 'Document': '!!' "
       "is not a valid selector."},
      {"inspect", R"js({"script":"throw new Error('measured badly')"})js",
       "the page script failed: Error: measured badly"},
      {"inspect", R"js({"script":"await Promise.reject(new TypeError('nope'))"})js",
       "the page script failed: TypeError: nope"},
      {"inspect", R"({"script":"return 1 +"})", "the page script failed: SyntaxError: …"},
      {"inspect", R"js({"script":"return 'x'.repeat(30 * 1024 * 1024)"})js",
       "the script's result is 30.0 MiB of JSON, more than the 1.0 MiB a tool result may hold; …"},
      {"Screenshot", "{}", "unknown tool Screenshot"},
  };
  ToolServer server(project());
  // A successful page tool first, so the failing call has a browser to lose.
  Json ok = server.call("inspect", {{"script", "return 1"}});
  ASSERT_EQ(ToolServer::text_of(ok), "1") << ok.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    auto before = server.browsers();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(fs::exists(before[0].profile));

    Json r = server.call(c.tool, json::parse(c.arguments).value());
    EXPECT_EQ(r["isError"], true) << r.dump();
    ASSERT_EQ(r["content"].size(), 1u);
    std::string text = ToolServer::text_of(r);
    std::string expected = c.text;
    if (expected.size() >= 3 && expected.compare(expected.size() - 3, 3, "…") == 0) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
    EXPECT_TRUE(server.browsers().empty());
    EXPECT_FALSE(fs::exists(before[0].profile));
    EXPECT_TRUE(test::profile_folders_in(server.tmp()).empty());

    Json again = server.call("inspect", {{"script", "return 2"}});
    EXPECT_EQ(ToolServer::text_of(again), "2");
    auto after = server.browsers();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].pid, before[0].pid);
  }
}

// A page that is missing, or that would be read from outside the project, fails before any
// browser is started.
TEST_F(PageTools, MissingPagesStartNoBrowser) {
  struct Case {
    const char* tool;
    const char* page;
  };
  const Case cases[] = {{"screenshot", "nowhere/deck.html"},
                        {"inspect", "../outside/index.html?x"},
                        {"screenshot", "linked.html"},
                        {"inspect", "..\\secret.html"},
                        {"screenshot", "sub/../../secret.html"}};
  ToolServer server(project());
  for (const Case& c : cases) {
    Json r = server.call(c.tool, {{"page", c.page}});
    EXPECT_EQ(r["isError"], true) << r.dump();
    EXPECT_EQ(ToolServer::text_of(r), std::string(c.page) + " doesn't exist in the project");
    EXPECT_TRUE(server.browsers().empty());
  }
  EXPECT_TRUE(test::profile_folders_in(server.tmp()).empty());
}

// However the server ends, no browser process and no profile folder are left. A call under way
// doesn't hold the server up after an interrupt: it is abandoned (no reply), and the server ends
// within 5 s, however long the call would still have taken. At the end of input the call under way
// is still answered (it ends 3.2 s after the input), and then the server ends.
TEST_F(PageTools, NothingLeftBehindWhenTheServerEnds) {
  enum class Way { end_of_input, sigterm, sigint, second_signal };
  struct Case {
    const char* name;
    Way way;
    bool mid_call;  // a call that never finishes is running when the end comes
  };
  const Case cases[] = {
      {"end of input while waiting", Way::end_of_input, false},
      {"SIGTERM while waiting", Way::sigterm, false},
      // As agents stop their servers: an interrupt, then a termination while the first one is
      // still ending the browser.
      {"SIGINT then SIGTERM while waiting", Way::second_signal, false},
      {"SIGTERM mid call", Way::sigterm, true},
      {"SIGINT mid call", Way::sigint, true},
      {"SIGINT then SIGTERM mid call", Way::second_signal, true},
      {"end of input mid call", Way::end_of_input, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolServer server(project());
    Json r = server.call("inspect", {{"script", "return 1"}});
    ASSERT_EQ(ToolServer::text_of(r), "1");
    auto running = server.browsers();
    ASSERT_EQ(running.size(), 1u);
    const bool answered = c.mid_call && c.way == Way::end_of_input;
    if (c.mid_call) {
      server.send_call("inspect", {{"script", answered
                                                  ? "await new Promise((r) => setTimeout(r, 4000)); return 'late'"
                                                  : "await new Promise(() => {}); return 'never'"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    const auto ending = std::chrono::steady_clock::now();
    switch (c.way) {
      case Way::end_of_input:
        server.process().close_stdin();
        break;
      case Way::sigterm:
        server.process().signal(SIGTERM);
        break;
      case Way::sigint:
        server.process().signal(SIGINT);
        break;
      case Way::second_signal:
        server.process().signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.process().signal(SIGTERM);
        break;
    }
    // The server ends without waiting for a call that never answers (or, at end of input, once the
    // 4 s call has answered): well inside 10 s, with room for a loaded machine.
    EXPECT_EQ(server.process().wait(std::chrono::seconds(10)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(10));
    if (answered) {
      EXPECT_EQ(ToolServer::text_of(server.read_result()), R"("late")");
    } else if (c.mid_call) {
      EXPECT_FALSE(server.process().read_line(std::chrono::milliseconds(200)).has_value());
    }
    EXPECT_EQ(server.process().stderr_text(), "");
    EXPECT_NE(::kill(running[0].pid, 0), 0) << "the browser still runs";
    EXPECT_FALSE(fs::exists(running[0].profile));
    EXPECT_TRUE(test::profile_folders_in(server.tmp()).empty());
  }
}
// A stop signal ends the server however early in a call it comes: in the call's first moments,
// when its browser's profile folder is made, or while `voice_preset` writes its files. One signal
// is enough (never a second): the server ends within 10 s with code 0 and nothing on standard
// error, and nothing of its browser is left, no process and no profile folder.
TEST_F(PageTools, AStopSignalDuringACallIsNeverLost) {
  // Where in the call the signal lands: a moment after the request (placed by a pause, since it is
  // a point in time and no state to wait for), or at a change the call makes to a folder.
  enum class At { sent, profile_made, first_entry, first_file };
  struct Case {
    std::string name;
    int sig;
    const char* tool;
    At at;
    int after_ms = 0;
  };
  std::vector<Case> cases;
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string s = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    for (int ms : {0, 10, 60}) {
      cases.push_back({s + " " + std::to_string(ms) + " ms into a screenshot", sig, "screenshot", At::sent, ms});
    }
    cases.push_back({s + " as the screenshot's browser folder is made", sig, "screenshot", At::profile_made});
    cases.push_back({s + " as voice_preset makes its first entry", sig, "voice_preset", At::first_entry});
    cases.push_back({s + " as voice_preset writes its first file", sig, "voice_preset", At::first_file});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::TempDir own_project("morvane-interrupted-");
    const bool voice = c.at == At::first_entry || c.at == At::first_file;
    ToolServer server(voice ? own_project.path() : project());
    test::InotifyEvents in;
    const fs::path watched = c.at == At::profile_made ? server.tmp() : own_project.path();
    ASSERT_GE(in.watch(watched, IN_CREATE | IN_MOVED_TO), 0);
    server.send_call(c.tool, voice ? Json{{"preset", "steward"}, {"brand", "Acme"}} : Json::object());
    if (c.at == At::sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
    } else {
      auto made = in.next_name(std::chrono::seconds(60));
      ASSERT_TRUE(made.has_value()) << server.process().stderr_text();
      if (c.at == At::first_file) {
        const int inside = in.watch(watched / *made, IN_CREATE | IN_MODIFY);
        ASSERT_GE(inside, 0) << *made;
        ASSERT_TRUE(in.next_name(std::chrono::seconds(60), inside).has_value());
      }
    }
    in.close();
    server.process().signal(c.sig);
    EXPECT_EQ(server.process().wait(std::chrono::seconds(10)), 0) << "the signal was lost";
    EXPECT_EQ(server.process().stderr_text(), "");
    const std::string tmp_entry = "TMPDIR=" + server.tmp().string();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !test::processes_with_environment(tmp_entry).empty() && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    }
    EXPECT_TRUE(test::processes_with_environment(tmp_entry).empty()) << "a process of the server's is left";
    EXPECT_TRUE(test::profile_folders_in(server.tmp()).empty());
    if (!server.process().reaped()) server.process().signal(SIGKILL);
  }
}

// The process that started the server (the agent) ends in the middle of a call that would never
// end, while its input stays open (another process of the agent's may hold it): the server
// abandons the call and ends, its browser with it and the browser's folder gone.
TEST_F(PageTools, AServerWhoseAgentIsGoneAbandonsItsCalls) {
  files::TempDir tmp("morvane-mcp-tmp-"), cache("morvane-mcp-cache-");
  // The "agent": a shell that starts the server with the test's pipes and waits for it.
  test::McpProcess agent({.env = {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()},
                    .command = {"/bin/sh", "-c", "exec 3<&0; \"$0\" --mcp --dir \"$1\" <&3 3<&- & wait",
                                test::morvane_binary().string(), project().string()}});
  agent.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  ASSERT_TRUE(agent.read_line().has_value());
  agent.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"inspect","arguments":{"script":"await new Promise(() => {}); return 'never'"}}})");
  // The server is the shell's child; its browser runs once the call has started.
  pid_t server = 0;
  std::vector<test::BrowserProcess> running;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       running.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    for (const auto& child : test::children_of(agent.pid())) server = child;
    if (server > 0) running = test::browsers_of(server);
  }
  ASSERT_FALSE(running.empty()) << agent.stderr_text();

  agent.signal(SIGKILL);
  agent.wait();
  // Not the server's child: looked at through /proc until it is gone.
  bool ended = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !(ended = !test::process_runs(server)) && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
  }
  EXPECT_TRUE(ended) << "the server still runs its call";
  if (!ended) ::kill(server, SIGKILL);
  EXPECT_FALSE(agent.read_line(std::chrono::milliseconds(200)).has_value());
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       test::process_runs(running[0].pid) && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
  }
  EXPECT_FALSE(test::process_runs(running[0].pid)) << "the browser still runs";
  EXPECT_TRUE(test::profile_folders_in(tmp.path()).empty());
}

// Every request read before the end of input, or before a line that can't be read, is answered
// (the tool calls each as long as it takes), then the server ends: input piped from a file ends at
// once, while the first call still runs and the second waits for the browser.
TEST_F(PageTools, EveryRequestReadBeforeTheEndIsAnswered) {
  struct Case {
    const char* name;
    std::string tail;      // what follows the three requests
    std::string err_part;  // "" when standard error stays empty
  };
  const Case cases[] = {
      {"end of input", "", ""},
      {"a line that isn't UTF-8", "{\"id\":4,\"method\":\"ping\",\"x\":\"\xff\"}\n" + std::string(
                                      R"({"jsonrpc":"2.0","id":5,"method":"ping"})") + "\n",
       "UTF-8"},
  };
  const std::string requests =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"inspect","arguments":{"script":"await new Promise((r) => setTimeout(r, 3000)); return 'late'"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"inspect","arguments":{"script":"return 'next'"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
      "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files::TempDir tmp("morvane-mcp-tmp-"), cache("morvane-mcp-cache-");
    const fs::path in_path = tmp.path() / "requests.jsonl";
    std::ofstream(in_path, std::ios::binary) << requests << c.tail;
    int in_fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_fd, 0);
    test::McpProcess p({.args = {"--dir", project().string()},
                        .env = {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()},
                        .stdin_fd = in_fd});
    ::close(in_fd);
    std::vector<Json> replies;
    while (auto line = p.read_line(std::chrono::seconds(120))) {
      auto reply = json::parse(*line);
      ASSERT_TRUE(reply.has_value()) << *line;
      replies.push_back(*reply);
    }
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0]["id"], 3);  // answered at once
    EXPECT_EQ(replies[0]["result"], Json::object());
    EXPECT_EQ(replies[1]["id"], 1);
    EXPECT_EQ(ToolServer::text_of(replies[1]["result"]), R"("late")");
    EXPECT_EQ(replies[2]["id"], 2);
    EXPECT_EQ(ToolServer::text_of(replies[2]["result"]), R"("next")");
    std::string err = p.stderr_text();
    if (c.err_part.empty()) EXPECT_EQ(err, "");
    else EXPECT_NE(err.find(c.err_part), std::string::npos) << err;
    EXPECT_TRUE(test::profile_folders_in(tmp.path()).empty());
  }
}

// A tool server killed outright can't clean up: its browser dies with it all the same (the
// parent-death signal), and the next tool server removes the profile folder it left, while a
// folder whose owner still runs stays.
TEST_F(PageTools, KilledServerLeavesNoBrowserAndItsFolderGoesAtTheNextStart) {
  ToolServer server(project());
  Json r = server.call("inspect", {{"script", "return 1"}});
  ASSERT_EQ(ToolServer::text_of(r), "1");
  auto running = server.browsers();
  ASSERT_EQ(running.size(), 1u);
  server.send_call("screenshot", {{"page", "index.html"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.process().signal(SIGKILL);
  EXPECT_EQ(server.process().wait(std::chrono::seconds(5)), -SIGKILL);

  // No process of the browser's group (its helpers included) is left.
  auto browser_left = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      auto stat = files::read_file(e.path() / "stat");
      if (!stat) continue;
      auto close = stat->rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0, pgrp = 0;
      if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
      if (pgrp == running[0].pid && state != 'Z') return true;
    }
    return false;
  };
  for (int i = 0; i < 100 && browser_left(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(browser_left());
  ASSERT_TRUE(fs::exists(running[0].profile));  // nobody could delete it

  // The next server (same temporary folder) removes it as it starts; its own folder stays while
  // it runs.
  test::McpProcess next({.args = {"--dir", project().string()},
                         .env = {"TMPDIR=" + server.tmp().string(),
                                 "XDG_CACHE_HOME=" + (server.tmp() / "cache").string()}});
  next.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"inspect","arguments":{"script":"return 2"}}})");
  auto reply = next.read_line(std::chrono::seconds(120));
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("text":"2")"), std::string::npos) << *reply;
  EXPECT_FALSE(fs::exists(running[0].profile));
  EXPECT_EQ(test::profile_folders_in(server.tmp()).size(), 1u);
  next.close_stdin();
  EXPECT_EQ(next.wait(), 0);
  EXPECT_TRUE(test::profile_folders_in(server.tmp()).empty());
}

}  // namespace
