// `copy_starter` and `voice_preset` through the real MCP client: the starter answer ends with the
// guide's exact bytes, the copied scripts run in the program's own headless browser, and a voice
// preset is written, replaced and refused as the agent sees it.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Returns the client's report, whose "steps" array has one result per step, in order. The 240
// seconds cover the whole run, not a single step.
Json run_kit_client(const fs::path& project, const Json& steps, const std::vector<std::string>& env = {}) {
  fs::path script = fs::path(MORVANE_TEST_DIR) / "sdk_client.mjs";
  // The steps go in a file of their own: a call may carry more than a command line holds.
  files::TempDir dir("morvane-kit-steps-");
  files::write_file_atomic(dir.path() / "steps.json", json::compact(steps));
  auto r = test::run_program({"node", script.string(), test::morvane_binary().string(), project.string(),
                              "@" + (dir.path() / "steps.json").string()},
                             "", env, std::chrono::seconds(240));
  // The report is parsed before the exit code is checked, so that a failed run can still show its
  // own "error" text.
  auto report = json::parse(r.out);
  EXPECT_TRUE(report.has_value()) << "exit " << r.exit_code << "\n" << r.out << "\n" << r.err;
  // On an empty object report["steps"] is null, with size 0, so the callers' size assertions stop
  // the test before any step is read.
  if (!report) return Json::object();
  EXPECT_EQ(r.exit_code, 0) << report->value("error", "");
  return *report;
}

// Read from the source tree, so the answers are compared with the guide file itself.
std::string guide_file() {
  return files::read_whole_file(fs::path(MORVANE_TEST_DIR) / "../../resources/starter/guide.md");
}

// Serves refused calls as well as successful ones, since both carry their message in the first
// content item.
std::string text_of(const Json& step) { return step["content"][0]["text"].get<std::string>(); }

// The scripts named here do not exist until copy_starter has put them into the project. The iphone
// board, the labelled image slot and the two slides each feed a value that kKitLook reads.
const char* kPage = R"html(<!doctype html><html><head>
<script src="morvane-kit/frames.js"></script>
<script src="morvane-kit/canvas.js"></script>
<script src="morvane-kit/image-slot.js"></script>
<script src="morvane-kit/deck.js"></script>
</head><body>
<design-canvas title="Kepler">
  <art-board label="01 · Today" frame="iphone"><main>Today</main></art-board>
  <art-board label="02 · Hero"><div style="width:480px;height:320px"><image-slot label="Harbour" ratio="3/2"></image-slot></div></art-board>
</design-canvas>
<deck-stage><section>One</section><section>Two</section></deck-stage>
</body></html>
)html";

// Runs as a function body, hence the bare return. The page has no device-frame of its own, so the
// art-board must have made one. An element whose script did not run has a null shadowRoot, and the
// look would then throw rather than return wrong values.
const char* kKitLook = R"js(
const device = document.querySelector("art-board device-frame");
const screen = device.shadowRoot.querySelector(".screen").getBoundingClientRect();
return {
  screen: [screen.width, screen.height],
  slot: document.querySelector("image-slot").shadowRoot.querySelector(".ph .t").textContent,
  deckStyle: !!document.querySelector('style[data-morvane-starter="deck"]'),
  slidesShown: [...document.querySelectorAll("deck-stage > section")].filter((s) => getComputedStyle(s).display !== "none").length,
  solo: document.body.classList.contains("deck-solo"),
};
)js";

TEST(KitToolsThroughTheClient, CopyStarterEndsWithTheGuidesExactBytes) {
  files::TempDir project("morvane-kit-");
  files::TempDir tmp("morvane-kit-tmp-");
  files::TempDir cache("morvane-kit-cache-");
  files::write_file_atomic(project.path() / "index.html", kPage);
  Json steps = Json::array();
  steps.push_back({{"call", "copy_starter"}, {"arguments", {{"kind", "frames"}}}});
  // No kind at all means the same as "all": the answer names the four scripts.
  steps.push_back({{"call", "copy_starter"}, {"arguments", Json::object()}});
  // Differs from a known kind only by its capital, which shows that kinds are matched by exact
  // case.
  steps.push_back({{"call", "copy_starter"}, {"arguments", {{"kind", "Canvas"}}}});
  Json report = run_kit_client(project.path(), steps,
                               {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()});
  // Must stop the test on a mismatch, because the lines below index the steps directly.
  ASSERT_EQ(report["steps"].size(), 3u) << report.dump();

  const std::string guide = guide_file();
  // Pins the guide's length, since ends_with() holds for an empty guide whatever the answer. An
  // edit that changes the size of guide.md must change this number here and in the next test.
  ASSERT_EQ(guide.size(), 4518u);
  EXPECT_EQ(text_of(report["steps"][0]), "Copied morvane-kit/frames.js.\n\n" + guide);
  // The scripts are named in the tool's own order, not alphabetically, and this comparison fixes
  // that order.
  EXPECT_EQ(text_of(report["steps"][1]),
            "Copied morvane-kit/canvas.js, morvane-kit/frames.js, morvane-kit/deck.js, "
            "morvane-kit/image-slot.js.\n\n" + guide);
  EXPECT_TRUE(text_of(report["steps"][1]).ends_with(guide));
  // A successful result leaves the key out altogether instead of setting it to false.
  EXPECT_FALSE(report["steps"][1].contains("isError"));
  EXPECT_EQ(report["steps"][2]["isError"], true);
  EXPECT_EQ(text_of(report["steps"][2]), "unknown starter Canvas; use canvas, frames, deck, image-slot or all");

  // Covers the refused call too: it is answered to the client and logs nothing.
  EXPECT_EQ(report["serverStderr"], "");
}

// The tool server asks for pages with "?raw=1", so its browser sees them as stored, without the page
// bridge: there the deck plays on its own (one slide shown, the solo layout), as in any browser.
TEST(KitToolsThroughTheClient, TheKitsRunInTheToolServersBrowserAndTheDeckPlaysOnItsOwn) {
  files::TempDir project("morvane-kit-");
  files::TempDir tmp("morvane-kit-tmp-");
  files::TempDir cache("morvane-kit-cache-");
  files::write_file_atomic(project.path() / "index.html", kPage);
  Json steps = Json::array();
  // The copies come before the inspect step, as the page can only load scripts that are already in
  // its folder.
  steps.push_back({{"call", "copy_starter"}, {"arguments", {{"kind", "frames"}}}});
  steps.push_back({{"call", "copy_starter"}, {"arguments", Json::object()}});
  steps.push_back({{"call", "copy_starter"}, {"arguments", {{"kind", "Canvas"}}}});
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "index.html"}, {"script", kKitLook}}}});
  Json report = run_kit_client(project.path(), steps,
                               {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()});
  ASSERT_EQ(report["steps"].size(), 4u) << report.dump();

  const std::string guide = guide_file();
  ASSERT_EQ(guide.size(), 4518u);
  EXPECT_EQ(text_of(report["steps"][0]), "Copied morvane-kit/frames.js.\n\n" + guide);
  EXPECT_EQ(text_of(report["steps"][1]),
            "Copied morvane-kit/canvas.js, morvane-kit/frames.js, morvane-kit/deck.js, "
            "morvane-kit/image-slot.js.\n\n" + guide);
  EXPECT_TRUE(text_of(report["steps"][1]).ends_with(guide));
  EXPECT_FALSE(report["steps"][1].contains("isError"));
  EXPECT_EQ(report["steps"][2]["isError"], true);
  EXPECT_EQ(text_of(report["steps"][2]), "unknown starter Canvas; use canvas, frames, deck, image-slot or all");

  // Raw pages carry no bridge, so the deck lays out its slides itself.
  const Json& look = report["steps"][3];
  // An error's text need not be JSON, so stop here before it is parsed.
  ASSERT_FALSE(look.contains("isError")) << look.dump();
  // The script's return value arrives as JSON inside the text item, so it takes a second parse
  // after the report's own.
  auto seen = json::parse(text_of(look));
  ASSERT_TRUE(seen) << look.dump();
  // getBoundingClientRect() includes transforms, so a scaled frame would fail here even with the
  // right layout size.
  EXPECT_EQ((*seen)["screen"], Json::parse("[402,874]"));
  EXPECT_EQ((*seen)["slot"], "Harbour");
  EXPECT_EQ((*seen)["deckStyle"], true);
  // The page has two slides; without the deck's layout both would be displayed and the count would
  // be 2.
  EXPECT_EQ((*seen)["slidesShown"], 1);
  EXPECT_EQ((*seen)["solo"], true);
  EXPECT_EQ(report["serverStderr"], "");
}

TEST(KitToolsThroughTheClient, VoicePresetWritesReplacesAndRefuses) {
  files::TempDir project("morvane-voice-");
  fs::create_directories(project.path() / "voice/examples");
  // A leftover that the preset does not bring. It tells replacing the folder from merging into it:
  // after a merge it would still be there.
  files::write_file_atomic(project.path() / "voice/examples/old.md", "old\n");
  Json steps = Json::array();
  steps.push_back({{"call", "voice_preset"}, {"arguments", {{"preset", "provocateur"}, {"brand", "Nordlys"}}}});
  steps.push_back({{"call", "voice_preset"}, {"arguments", {{"preset", "Guide"}, {"brand", "Nordlys"}}}});
  // A brand far past any name's length: its files would outgrow what the voice reader reads.
  steps.push_back({{"call", "voice_preset"}, {"arguments", {{"preset", "guide"}, {"brand", std::string(5 << 20, 'N')}}}});
  Json report = run_kit_client(project.path(), steps);
  // The dump is cut to 2000 characters because one call carries a brand of several megabytes,
  // which a failure message might otherwise repeat.
  ASSERT_EQ(report["steps"].size(), 3u) << report.dump().substr(0, 2000);
  // The count is part of the compared text, so a preset that gains or loses a file needs a new
  // number here.
  EXPECT_EQ(text_of(report["steps"][0]),
            "Wrote 30 files into voice/ from the provocateur preset. Now make it the brand's own: run the "
            "voice interview from voice-systems.md, then fill in Purpose, Audience and Messaging, add the "
            "brand's terms and rewrite the examples.");
  EXPECT_FALSE(fs::exists(project.path() / "voice/examples/old.md"));
  EXPECT_EQ(report["steps"][1]["isError"], true);
  // Only the start is compared, so presets listed after expert can change without touching this
  // test.
  EXPECT_TRUE(text_of(report["steps"][1]).starts_with("unknown voice preset Guide; use plain, expert,"));
  EXPECT_EQ(report["steps"][2]["isError"], true);
  // The brand sent was 5 << 20 letters, that is 5 × 1,048,576 = 5,242,880, and the message gives
  // the length received.
  EXPECT_EQ(text_of(report["steps"][2]), "a brand name can be at most 200 characters long; this one has 5242880");
  // The refused calls changed nothing.
  auto yaml = files::read_file(project.path() / "voice/voice.yaml");
  ASSERT_TRUE(yaml);
  EXPECT_NE(yaml->find("name: \"Nordlys\"\n"), std::string::npos);
  // The oversized call asked for guide, so finding provocateur here shows that its refusal came
  // before voice.yaml was replaced.
  EXPECT_NE(yaml->find("preset: provocateur\n"), std::string::npos);
}

}  // namespace
