// `generate_design_system` through the real MCP client: the five files written into the project,
// the overview page rendered in the headless browser with its tokens applied and no console
// error, and a theme that can't be read failing without writing anything.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/sdk_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Turns the steps into compact JSON text for the shared client runner; the environment entries are
// NAME=value strings.
Json run_system_client(const fs::path& project, const Json& steps, const std::vector<std::string>& env) {
  return test::run_sdk_client(project, json::compact(steps), env);
}

// Runs inside the page as the body of an async function, since it uses await and return at its top
// level. It waits for the fonts before it measures. Each sheet is reported as its file name and
// rule count, such as "components.css:" followed by a number, so a sheet that was linked but came
// out empty can be told from a working one.
const char* kSystemLook = R"js(
await document.fonts.ready;
const style = (sel, prop) => getComputedStyle(document.querySelector(sel)).getPropertyValue(prop);
const token = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();
return {
  errors: window.__morvaneErrors,
  sheets: [...document.styleSheets].map((s) => (s.href || "inline").split("/").pop() + ":" + s.cssRules.length),
  swatches: document.querySelectorAll(".ramp .sw").length,
  title: document.title,
  background: style("body", "background-color"),
  primary: style(".btn-primary", "background-color"),
  onAccent: style(".btn-primary", "color"),
  label: style(".label", "text-transform"),
  h1: style("h1", "font-size"),
  muted: token("--color-muted"),
  sideways: document.documentElement.scrollWidth > innerWidth,
};
)js";

TEST(DesignSystemTool, WritesASystemWhoseOverviewRenders) {
  files::TempDir project("morvane-ds-");
  // Temporary files and the cache get folders of their own, passed to the client through the
  // environment below, so nothing left by another run can affect this one.
  files::TempDir tmp("morvane-ds-tmp-");
  files::TempDir cache("morvane-ds-cache-");
  fs::path folder = project.path() / "ledger";  // missing: the tool creates it
  files::write_file_atomic(project.path() / "keep.txt", "x");
  Json steps = Json::array();
  // The radius is a string where a number is expected. This failing call goes first, so the next
  // one also shows that the tool still works after an error.
  steps.push_back({{"call", "generate_design_system"},
                   {"arguments", {{"name", "Ledger"}, {"radius", "12"}}}});
  // "notes" isn't a member of the theme. The call still has to succeed, and the key must not reach
  // theme.json.
  steps.push_back({{"call", "generate_design_system"},
                   {"arguments",
                    {{"name", "Ledger"},
                     {"character", "Calm, exact and warm. Numbers lead; ornament never does."},
                     {"bg", "#f4f1ea"},
                     {"text", "#1c1a17"},
                     {"accent", "#1f5c99"},
                     {"heading_font", "Georgia"},
                     {"body_font", "DejaVu Sans"},
                     {"notes", "ignored"}}}});
  // This and the screenshot depend on the call before them, which writes the index.html they open.
  steps.push_back({{"call", "inspect"}, {"arguments", {{"page", "index.html"}, {"script", kSystemLook}}}});
  steps.push_back({{"call", "screenshot"}, {"arguments", {{"width", 800}, {"height", 600}, {"full_page", false}}}});
  Json report = run_system_client(folder, steps,
                               {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()});
  ASSERT_EQ(report["steps"].size(), 4u) << report.dump();

  EXPECT_EQ(report["steps"][0],
            Json::parse(R"({"content":[{"type":"text","text":"invalid type: string \"12\", expected f64"}],"isError":true})"));

  // The whole answer is compared, so even an isError of false would break the match.
  EXPECT_EQ(report["steps"][1],
            Json::parse(R"({"content":[{"type":"text","text":"Wrote theme.json, tokens.css, components.css, DESIGN.md, index.html. Look at index.html with screenshot, then refine and build the remaining pages."}]})"));
  for (const char* name : {"theme.json", "tokens.css", "components.css", "DESIGN.md", "index.html"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
  }
  auto theme = json::parse(files::read_whole_file(folder / "theme.json"));
  ASSERT_TRUE(theme);
  EXPECT_EQ((*theme)["bg"], "#f4f1ea");
  EXPECT_FALSE(theme->contains("notes"));

  const Json& look = report["steps"][2];
  // Fatal, because an error text in place of the script's result couldn't be parsed below.
  ASSERT_FALSE(look.contains("isError")) << look.dump();
  auto seen = json::parse(look["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(seen) << look.dump();
  EXPECT_EQ((*seen)["errors"], Json::array()) << seen->dump();
  EXPECT_EQ((*seen)["sideways"], false);
  // The count is fatal since the next lines index into the list. The first two positions also fix
  // the order in which the page links its sheets: tokens first, then components.
  ASSERT_EQ((*seen)["sheets"].size(), 3u) << seen->dump();
  EXPECT_TRUE((*seen)["sheets"][0].get<std::string>().starts_with("tokens.css:"));
  EXPECT_TRUE((*seen)["sheets"][1].get<std::string>().starts_with("components.css:"));
  // A count of zero would mean that the sheet is linked but brought no rules.
  EXPECT_NE((*seen)["sheets"][1], "components.css:0");
  EXPECT_EQ((*seen)["swatches"], 30);
  EXPECT_EQ((*seen)["title"], "Ledger");
  // The colours passed in come back as decimal channels: f4, f1, ea is 244, 241, 234, and the
  // accent 1f, 5c, 99 is 31, 92, 153. This proves that the tokens reach the rendered elements and
  // not just the files.
  EXPECT_EQ((*seen)["background"], "rgb(244, 241, 234)");
  EXPECT_EQ((*seen)["primary"], "rgb(31, 92, 153)");
  // No call passes this colour; the generator supplies the text colour for the accent itself.
  EXPECT_EQ((*seen)["onAccent"], "rgb(255, 255, 255)");
  EXPECT_EQ((*seen)["label"], "uppercase");
  EXPECT_EQ((*seen)["h1"], "76px");
  EXPECT_TRUE((*seen)["muted"].get<std::string>().starts_with("#")) << seen->dump();

  const Json& shot = report["steps"][3];
  ASSERT_FALSE(shot.contains("isError")) << shot.dump();
  EXPECT_EQ(shot["content"][0]["type"], "image");
  EXPECT_EQ(report["serverStderr"], "");
}

TEST(DesignSystemTool, MembersOfTheWrongKindFailAndWriteNothing) {
  files::TempDir project("morvane-ds-");
  Json steps = Json::array();
  // The null is sent as a JSON null, which is refused, unlike a "bg" that is left out, as in the
  // first test's failing call, where the complaint is about the radius.
  steps.push_back({{"call", "generate_design_system"}, {"arguments", {{"bg", nullptr}}}});
  // The weight has to be a whole number; 600.5 is refused, not rounded.
  steps.push_back({{"call", "generate_design_system"}, {"arguments", {{"heading_weight", 600.5}}}});
  Json report = run_system_client(project.path(), steps, {});
  ASSERT_EQ(report["steps"].size(), 2u) << report.dump();
  EXPECT_EQ(report["steps"][0]["content"][0]["text"], "invalid type: null, expected a string");
  EXPECT_EQ(report["steps"][0]["isError"], true);
  EXPECT_EQ(report["steps"][1]["content"][0]["text"], "invalid type: floating point `600.5`, expected u32");
  // The project folder itself is the target here, so it stays empty only if neither failed call
  // wrote a part of its files.
  EXPECT_TRUE(fs::is_empty(project.path()));
}

}  // namespace
