// The tool catalogue: the fifteen entries in their fixed order and shape, and the list that
// `tools/list` offers (the tools whose bodies are built).
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "mcp/catalogue.hpp"

using namespace morvane;

namespace {

// Compares the catalogue that the program builds with expected names, schemas and descriptions
// written out in full. Each test builds its own list and most look entries up by name through
// entry(), while the order test matches position i against this array. The last test checks that
// the offered list is the start of the same catalogue. A deliberate change to an entry's wording
// or order therefore has to be made here too.
const char* kOrder[] = {"screenshot",        "inspect",       "check",
                        "copy_starter",      "generate_design_system", "voice_preset",
                        "search_photos",     "search_icons",  "search_fonts",
                        "generate_image",    "edit_image",    "generate_video",
                        "search_animations", "brand_from_domain", "open_pull_request"};

// Returns a reference into the list, so the list must outlive it; that is why the tests keep it in
// a local variable. An unknown name records a failure and gives a null value.
const Json& entry(const Json& list, const char* name) {
  for (const Json& e : list) {
    if (e["name"] == name) return e;
  }
  // Static, because a reference to an ordinary local would dangle after the return.
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

TEST(Catalogue, FifteenEntriesInOrderEachWithThreeMembers) {
  Json all = mcp::catalogue_entries();
  // Stops the test on a wrong size, before the loop indexes fifteen entries.
  ASSERT_EQ(all.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(all[i]["name"], kOrder[i]);
    std::vector<std::string> keys;
    // Collects the keys in the order they are stored, so the members' order is checked as well as
    // their names.
    for (auto it = all[i].begin(); it != all[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"})) << kOrder[i];
    // The type has to be the first member of the schema, not merely present.
    EXPECT_EQ(all[i]["inputSchema"].begin().key(), "type");
    EXPECT_EQ(all[i]["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(json::compact(mcp::catalogue_entries()), json::compact(all));  // built the same way
}

TEST(Catalogue, PageToolSchemasExactly) {
  Json all = mcp::catalogue_entries();
  // Some pieces use the delimiter j because their text contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(json::compact(entry(all, "screenshot")["inputSchema"]),
            R"({"type":"object","properties":{)"
            R"("page":{"type":"string","description":"Project-relative HTML file, e.g. index.html; )"
            R"j(for a running app (--url), a route like /checkout","default":"index.html"},)j"
            R"("width":{"type":"integer","description":"Viewport width in CSS px (1440 desktop, 390 )"
            R"j(phone)","default":1440},"height":{"type":"integer","default":900},)j"
            R"("full_page":{"type":"boolean","default":true},)"
            R"("selector":{"type":"string","description":"CSS selector to capture just that element"}}})");
  // Only the script is required; page, width and height fall back to their defaults.
  EXPECT_EQ(json::compact(entry(all, "inspect")["inputSchema"]),
            R"({"type":"object","properties":{"page":{"type":"string","default":"index.html"},)"
            R"("script":{"type":"string"},"width":{"type":"integer","default":1440},)"
            R"("height":{"type":"integer","default":900}},"required":["script"]})");
  EXPECT_EQ(entry(all, "screenshot")["description"],
            "Render a page of this project in a real browser and look at it. Use it after building "
            "or changing a design to check the result the way the user will see it: layout, "
            "spacing, type, color, alignment, anything cut off or colliding. Full page by default; "
            "pass a selector to zoom in on one element (an artboard, a chart, a table).");
  EXPECT_EQ(entry(all, "inspect")["description"],
            "Run JavaScript in the rendered page and get JSON back, to measure what a screenshot "
            "can't show precisely: element boxes (getBoundingClientRect), computed styles, column "
            "edges, text overflow, which font actually rendered. The script is a function body; use "
            "`return` (await is allowed).");
}

TEST(Catalogue, SchemaEdgesOfTheOtherEntries) {
  Json all = mcp::catalogue_entries();
  // When every argument is optional the member is absent altogether, not an empty list.
  for (const char* none : {"screenshot", "check", "search_fonts"}) {
    EXPECT_FALSE(entry(all, none)["inputSchema"].contains("required")) << none;
  }
  // Refers into the local list, which lives to the end of the test.
  const Json& video = entry(all, "generate_video")["inputSchema"]["properties"];
  EXPECT_EQ(json::compact(video["duration"]),
            R"({"type":"integer","minimum":4,"maximum":15,"default":5})");
  EXPECT_EQ(json::compact(video["audio"]),
            R"j({"type":"boolean","default":false,"description":"Generate sound too (only for clips meant to be heard)"})j");
  EXPECT_EQ(json::compact(entry(all, "generate_image")["inputSchema"]["properties"]["aspect_ratio"]),
            R"({"type":"string","enum":["1:1","16:9","4:3","3:2","9:16","3:4","2:3","21:9"],"default":"1:1"})");
  EXPECT_EQ(json::compact(entry(all, "generate_design_system")["inputSchema"]["properties"]["google_fonts"]),
            R"({"type":"array","items":{"type":"string"},"description":"Google Fonts css2 family specs, )"
            R"(e.g. \"Fraunces:opsz,wght@9..144,500;600\""})");
  // The literal is split after the multiplication sign's two UTF-8 bytes, because a hex escape
  // would otherwise take in the digits 1080.
  EXPECT_NE(entry(all, "copy_starter")["description"].get<std::string>().find("1920\xc3\x97" "1080"),
            std::string::npos);
}

TEST(Catalogue, ListsExactlyTheBuiltTools) {
  Json all = mcp::catalogue_entries();
  Json listed = mcp::tool_definitions();
  // Has to grow when another tool is offered. It also guards the two index lookups that follow.
  ASSERT_EQ(listed.size(), 2u);
  // Whole entries are compared, so the offered list must carry the catalogue's names, descriptions
  // and schemas unchanged.
  EXPECT_EQ(listed[0], all[0]);  // screenshot
  EXPECT_EQ(listed[1], all[1]);  // inspect
}

}  // namespace
