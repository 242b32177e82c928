// What `tools/list` offers and how `tools/call` finds a tool: the program's table (the tools
// whose bodies are built, in their fixed order and shape), and a tool that one registration adds
// to a table, seen through the MCP loop.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "mcp/jsonrpc.hpp"
#include "tools/args.hpp"
#include "tools/content.hpp"
#include "tools/schema.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Pins the texts agents receive and the path a call takes. Five tests read tool_definitions() for
// the program's table and compare names, schemas and descriptions with literals; two send JSON-RPC
// lines through reply(), which runs them in the MCP loop against a given table and context.
// Schemas are compared as compact text and not as parsed values, so the order of members counts as
// well as their content. A lookup returns a reference into the list it was given, so that list has
// to stay alive while the entry is used.
const Json& entry(const Json& list, const char* name) {
  for (const Json& e : list) {
    if (e["name"] == name) return e;
  }
  // Static because the function returns a reference: a local value would be gone by the time the
  // caller read it.
  static const Json none;
  // Records the failure without ending the test, since a function that returns a value can't use
  // the FAIL or ASSERT macros.
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// Sends one request line through the MCP loop and waits for the answer, so tests can treat the
// asynchronous handler as a plain function. The line is raw JSON-RPC text, as a client would send
// it.
Json reply(tools::ToolContext& ctx, const tools::ToolTable& table, const std::string& line) {
  // A local static is initialised once, so the runtime is started by the first call in the process
  // and not again by later ones. It has to be running before block_on() below.
  static const bool started = [] {
    core::start_runtime(1);
    return true;
  }();
  (void)started;
  auto text = core::block_on(mcp::handle_line(line, ctx, table));
  // No answer text becomes a null Json, which a caller can tell apart from an answer object.
  if (!text) return Json();
  return *json::parse(*text);
}

// Compares the names as one whole vector, so a missing, extra or moved tool fails a single check
// that prints both lists. Adding a tool to the program means adding its name here at the same
// position.
TEST(ToolList, TheBuiltToolsInOrderEachWithThreeMembers) {
  Json all = tools::tool_definitions(tools::tool_table());
  std::vector<std::string> names;
  for (const Json& e : all) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"screenshot", "inspect", "check", "copy_starter",
                                             "generate_design_system", "voice_preset", "search_photos",
                                             "search_icons", "search_fonts",
                                             "generate_image", "edit_image", "generate_video",
                                             "search_animations", "brand_from_domain",
                                             "open_pull_request"}));
  for (const Json& e : all) {
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    // The expected order isn't alphabetical, so this holds only while Json keeps members in the
    // order they were inserted. A switch to a key-sorting JSON type would fail here first and then
    // in the schema texts below.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"})) << e["name"];
    // `type` has to come first in the schema too, not merely be present.
    EXPECT_EQ(e["inputSchema"].begin().key(), "type");
    EXPECT_EQ(e["inputSchema"]["type"], "object");
  }
  // Built the same way every time.
  EXPECT_EQ(json::compact(tools::tool_definitions(tools::tool_table())), json::compact(all));
}

// Covers six tools that share one form of check, a name with its exact schema and exact
// description. The descriptions are what an agent reads to choose a tool, so rewording one is a
// deliberate change that has to be repeated here.
TEST(ToolList, AssetToolSchemasAndDescriptionsExactly) {
  Json all = tools::tool_definitions(tools::tool_table());
  // `schema` is the compact JSON text, without spaces between members; `description` is the plain
  // string after JSON decoding, so quotes in it need no escaping.
  struct Case {
    const char* name;
    const char* schema;
    const char* description;
  };
  for (const Case& c : std::vector<Case>{
           {"search_photos",
            R"({"type":"object","properties":{"query":{"type":"string"},"count":{"type":"integer","default":8}},"required":["query"]})",
            "Find openly licensed photos (Wikimedia Commons) to fill image slots and hero images instead of "
            "empty boxes or made-up URLs. Returns direct 1600px image URLs with size, creator and license; "
            "credit the creator where the design shows photos prominently. Search in plain, concrete terms "
            "('bicycle repair workshop', 'espresso cup top view'); try a broader query if nothing fits."},
           {"search_icons",
            R"j({"type":"object","properties":{"query":{"type":"string"},"set":{"type":"string","description":"Icon set prefix, e.g. lucide, ph (Phosphor), tabler, heroicons, material-symbols"},"count":{"type":"integer","default":8}},"required":["query"]})j",
            "Find icons from real icon sets (Iconify: lucide, phosphor, tabler, heroicons, material-symbols, "
            "remix and 150 more) and get their SVG markup to inline. Pick ONE set per design and keep stroke "
            "width consistent; search by plain words ('arrow right', 'calendar', 'bike')."},
           {"search_fonts",
            R"({"type":"object","properties":{"query":{"type":"string","description":"Part of a family or designer name; empty to browse"},"category":{"type":"string","enum":["serif","sans-serif","display","handwriting","monospace"]},"count":{"type":"integer","default":20}}})",
            "Search Google Fonts instead of guessing names from memory: filter by name or designer and by "
            "category (serif, sans-serif, display, handwriting, monospace), most popular first, with weights, "
            "variable axes and the CSS link to load each. Use it to find a characterful headline face and a "
            "contrasting text face; avoid the most overused picks unless the brief wants them."},
           {"search_animations",
            R"({"type":"object","properties":{"query":{"type":"string"},"count":{"type":"integer","default":8}},"required":["query"]})",
            "Find free Lottie animations on LottieFiles for loaders, empty states and success moments. "
            "Returns JSON URLs to play with the lottie-web player from a CDN."},
           {"brand_from_domain",
            R"({"type":"object","properties":{"domain":{"type":"string"}},"required":["domain"]})",
            "Pull a company's logo, colors and fonts from its domain (Brandfetch when connected, otherwise "
            "the website itself), saving the logo under assets/. Use it when the user names an existing "
            "company or product so the design starts on-brand."},
           {"open_pull_request",
            R"({"type":"object","properties":{"title":{"type":"string","description":"Pull request title, also the commit message"},)"
            R"("body":{"type":"string","description":"What changed and why, with a link back to the design"},)"
            R"("branch":{"type":"string","description":"A new branch to move the work to first, when it's on the default branch"}},)"
            R"("required":["title","body"]})",
            "Commit everything in this checkout, push its branch to GitHub with the user's Morvane GitHub "
            "sign-in, and open a pull request against the default branch. Returns the pull request URL. "
            "Pass `branch` when the work is on the default branch. Use it once the change builds and looks "
            "right; no git or gh needed."},
       }) {
    // The name is added to the output because the loop runs the same two checks for each case, and
    // the line number alone wouldn't show which tool failed.
    EXPECT_EQ(json::compact(entry(all, c.name)["inputSchema"]), c.schema) << c.name;
    EXPECT_EQ(entry(all, c.name)["description"], c.description) << c.name;
  }
}

// The three page tools share the defaults index.html, 1440 and 900, but each schema is written out
// in full, so a change to a shared default shows up in all three.
TEST(ToolList, PageToolSchemasExactly) {
  Json all = tools::tool_definitions(tools::tool_table());
  // Adjacent literals are joined without a separator, so the pieces form one JSON text. Some use
  // the delimiter `j` because the text contains `phone)"`, and a closing bracket followed by a
  // quote would end a plain raw literal early.
  EXPECT_EQ(json::compact(entry(all, "screenshot")["inputSchema"]),
            R"({"type":"object","properties":{)"
            R"("page":{"type":"string","description":"Project-relative HTML file, e.g. index.html; )"
            R"j(for a running app (--url), a route like /checkout","default":"index.html"},)j"
            R"("width":{"type":"integer","description":"Viewport width in CSS px (1440 desktop, 390 )"
            R"j(phone)","default":1440},"height":{"type":"integer","default":900},)j"
            R"("full_page":{"type":"boolean","default":true},)"
            R"("selector":{"type":"string","description":"CSS selector to capture just that element"}}})");
  // Only `script` is required; page, width and height have defaults to fall back on.
  EXPECT_EQ(json::compact(entry(all, "inspect")["inputSchema"]),
            R"({"type":"object","properties":{"page":{"type":"string","default":"index.html"},)"
            R"("script":{"type":"string"},"width":{"type":"integer","default":1440},)"
            R"("height":{"type":"integer","default":900}},"required":["script"]})");
  EXPECT_EQ(json::compact(entry(all, "check")["inputSchema"]),
            R"({"type":"object","properties":{"page":{"type":"string","default":"index.html"},)"
            R"("width":{"type":"integer","default":1440},"height":{"type":"integer","default":900}}})");
  EXPECT_EQ(entry(all, "check")["description"],
            "Run Morvane's design QA on a page: sideways overflow, text cut off by its box or "
            "artboard, colliding text, broken images, fonts that didn't load, low contrast, small "
            "tap targets, script errors and design system adherence. Returns a list of issues with "
            "selectors. Run it before you finish, fix what it finds, and run it again.");
  // With nothing required the member is left out altogether, not written as an empty array.
  EXPECT_FALSE(entry(all, "screenshot")["inputSchema"].contains("required"));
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

// Kept apart from the table of cases because this schema is much longer: 17 parameters, of which
// six are required, namely the name, two base colours, the accent and two fonts.
TEST(ToolList, DesignSystemToolSchemaExactly) {
  Json all = tools::tool_definitions(tools::tool_table());
  const Json& tool = entry(all, "generate_design_system");
  // The dash is written as UTF-8 bytes and the literal is split before `900`, since those digits
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(tool["description"],
            "Generate a design system's foundations from a few parameters, so it starts consistent: "
            "writes theme.json, tokens.css (OKLCH color ramps 50\xe2\x80\x93" "900 for neutral, accent and "
            "second accent, semantic color roles with checked contrast, type scale, spacing scale, "
            "radii, shadows, motion), components.css (buttons, fields, tags, cards, nav, table, "
            "dialog, toast from tokens only), DESIGN.md and an overview index.html into the project "
            "folder. Call it first when creating a design system (and again after changing "
            "parameters), then refine by hand and build the remaining pages.");
  // Escapes aren't processed inside raw literals, so the ellipsis is spliced in as an ordinary
  // literal between two raw ones. The `\"` around the font example stays as typed for the same
  // reason: it is the JSON escape that the compact text has to contain.
  EXPECT_EQ(json::compact(tool["inputSchema"]),
            R"({"type":"object","properties":{"name":{"type":"string"},)"
            R"("character":{"type":"string","description":"Two sentences on the system's personality"},)"
            R"("band":{"type":"string","enum":["light","dark"]},)"
            R"("bg":{"type":"string","description":"Background hex; neutrals are tinted toward it"},)"
            R"("text":{"type":"string"},"accent":{"type":"string"},"accent2":{"type":"string"},)"
            R"("heading_font":{"type":"string"},"body_font":{"type":"string"},"mono_font":{"type":"string"},)"
            R"("google_fonts":{"type":"array","items":{"type":"string"},)"
            R"("description":"Google Fonts css2 family specs, e.g. \"Fraunces:opsz,wght@9..144,500;600\""},)"
            R"("density":{"type":"number","description":"0.85 dense )" "\xe2\x80\xa6" R"( 1.25 airy"},)"
            R"("radius":{"type":"number","description":"Base corner radius in px"},)"
            R"("scale":{"type":"number","description":"Type ratio, 1.2 calm )" "\xe2\x80\xa6" R"( 1.5 dramatic"},)"
            R"("heading_weight":{"type":"integer"},)"
            R"("heading_tracking":{"type":"number","description":"em, e.g. -0.02"},)"
            R"("uppercase_labels":{"type":"boolean"}},)"
            R"("required":["name","bg","text","accent","heading_font","body_font"]})");
}

// The values of both enums appear again in the descriptions, so adding a starter or a preset
// changes two expected strings for that tool.
TEST(ToolList, StarterAndVoiceToolSchemasExactly) {
  Json all = tools::tool_definitions(tools::tool_table());
  EXPECT_EQ(json::compact(entry(all, "copy_starter")["inputSchema"]),
            R"({"type":"object","properties":{"kind":{"type":"string",)"
            R"("enum":["canvas","frames","deck","image-slot","all"]}},"required":["kind"]})");
  EXPECT_EQ(entry(all, "copy_starter")["description"],
            "Copy Morvane's starter components into the project (morvane-kit/) and get their usage "
            "guide: `canvas` (<design-canvas> with labeled <art-board>s for presenting several "
            "screens or directions on one page), `frames` (<device-frame> for iPhone, Android, iPad, "
            "watch, browser and desktop windows), `deck` (<deck-stage> for 1920\xc3\x97" "1080 slides), "
            "`image-slot` (<image-slot> image placeholders the user can fill), or `all`.");
  // Both parameters are required and neither has a default, so a schema-aware client has to supply
  // a preset and a brand name.
  EXPECT_EQ(json::compact(entry(all, "voice_preset")["inputSchema"]),
            R"({"type":"object","properties":{"preset":{"type":"string",)"
            R"("enum":["steward","maintainer","host","editor","guide","provocateur"]},)"
            R"("brand":{"type":"string","description":"The brand name, used in the files"}},)"
            R"("required":["preset","brand"]})");
  EXPECT_EQ(entry(all, "voice_preset")["description"],
            "Start a voice from one of Morvane's presets: writes voice/ (voice.yaml, VOICE.md, "
            "terms.yaml, rules.yaml, locale files for English, Danish and German, surfaces, patterns "
            "and examples) into the project folder. steward: calm, exact, accountable (finance, B2B, "
            "insurance, legal); maintainer: terse, specific, engineer to engineer (developer tools, "
            "APIs); host: warm, sensory, generous (food, travel, wellness, local shops); editor: "
            "sharp, curious, headline first (publications, newsletters, reports); guide: plain "
            "language, patient, step by step (public services, health); provocateur: loud, brief, "
            "opinionated (launches, events, campaigns). Then adapt it to the brand as "
            "voice-systems.md in the guides describes. Replaces an existing voice/ folder.");
}

// Without any arguments the whole value is null, which is no theme; nothing is written.
TEST(ToolList, DesignSystemToolWithoutArgumentsFails) {
  files::TempDir dir;
  tools::ToolContext ctx;
  // Points the tool at a new, empty folder, which is what makes the emptiness check at the end
  // meaningful.
  ctx.dir = dir.path();
  // The params have no `arguments` member at all, which is a different case from sending an empty
  // object.
  Json r = reply(ctx, tools::tool_table(),
                 R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"generate_design_system"}})");
  // The failure comes back inside `result` with isError set, so it reaches the agent as the tool's
  // answer; the request itself succeeded as JSON-RPC.
  EXPECT_EQ(json::compact(r["result"]),
            R"({"content":[{"type":"text","text":"invalid type: null, expected struct Theme"}],"isError":true})");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// One `add` puts a tool in `tools/list` (after the others, in the shape of the others) and makes
// it callable with its own arguments; a name the table doesn't hold still fails as an unknown
// tool, answered as an error result.
TEST(ToolList, OneRegistrationListsAndServesATool) {
  // Starts from an empty table and registers just the page tools, so the new tool is expected in
  // fourth place and the program's own table is left alone.
  tools::ToolTable table;
  tools::register_page_tools(table);
  // The name, description and schema given here are what `tools/list` has to return. `word` has a
  // default and is also listed as required, which lets one entry show both forms in the schema.
  table.add("echo", "Answer the arguments.",
            tools::object_schema({{"word", tools::text().fallback("hello")}}, {"word"}),
            [](tools::ToolContext&, const Json& args) -> boost::asio::awaitable<Json> {
              // The handler names its fallback itself. The second case below depends on it: a call
              // without arguments still gets this far, although the schema marks `word` as
              // required, and answers `hello`.
              std::string word = tools::text_arg(args, "word", "hello");
              // Shows how a thrown Error reaches the client: message and detail are joined with a
              // colon into `echo failed: on purpose`, and the result is marked isError.
              if (word == "fail") throw Error("echo failed", {"on purpose"});
              co_return tools::one_value(Json::object({{"word", word}}));
            });
  // Left without a project folder, because neither listing the tools nor the echo handler reads
  // one.
  tools::ToolContext ctx;

  Json list = reply(ctx, table, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  // A reference into `list`, which therefore has to outlive the checks below.
  const Json& tools_listed = list["result"]["tools"];
  ASSERT_EQ(tools_listed.size(), 4u);
  EXPECT_EQ(tools_listed[0]["name"], "screenshot");
  EXPECT_EQ(tools_listed[1]["name"], "inspect");
  EXPECT_EQ(tools_listed[2]["name"], "check");
  // Compares the whole entry as text, so the order name, description, inputSchema is pinned for a
  // newly added tool as well.
  EXPECT_EQ(json::compact(tools_listed[3]),
            R"({"name":"echo","description":"Answer the arguments.","inputSchema":{"type":"object",)"
            R"("properties":{"word":{"type":"string","default":"hello"}},"required":["word"]}})");

  struct Case {
    const char* params;
    const char* result;
  };
  // In order: an argument passed through, the fallback, a failing handler, a name in the wrong
  // case, and a name that the program's table holds but this one doesn't. The last case shows that
  // lookup uses the table passed in and not a global one.
  const Case cases[] = {
      {R"({"name":"echo","arguments":{"word":"hi"}})",
       R"({"content":[{"type":"text","text":"{\n  \"word\": \"hi\"\n}"}]})"},
      {R"({"name":"echo"})", R"({"content":[{"type":"text","text":"{\n  \"word\": \"hello\"\n}"}]})"},
      {R"({"name":"echo","arguments":{"word":"fail"}})",
       R"({"content":[{"type":"text","text":"echo failed: on purpose"}],"isError":true})"},
      {R"({"name":"Echo"})", R"({"content":[{"type":"text","text":"unknown tool Echo"}],"isError":true})"},
      {R"({"name":"copy_starter"})", R"({"content":[{"type":"text","text":"unknown tool copy_starter"}],"isError":true})"},
  };
  for (const Case& c : cases) {
    // The params are pasted into the request as raw text, so each case must be a complete JSON
    // object by itself; the final brace closes the request.
    Json r = reply(ctx, table,
                   std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":)") +
                       c.params + "}");
    // Successful answers are pretty-printed JSON inside a text item, so line breaks and quotes
    // appear escaped in the expected strings: `{"word":"hi"}` spans three lines with an indent of
    // two.
    EXPECT_EQ(json::compact(r["result"]), c.result) << c.params;
  }
  // The program's own table doesn't have it.
  Json own = reply(ctx, tools::tool_table(),
                   R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(json::compact(own["result"]),
            R"({"content":[{"type":"text","text":"unknown tool echo"}],"isError":true})");
}

}  // namespace
