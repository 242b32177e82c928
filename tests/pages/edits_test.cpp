/*
 * Takes edits from their JSON form to the rewritten page and compares exact text at each stage.
 * The golden test runs the whole path on fixture folders: edit_from_json builds the edits, and
 * apply_edits returns the new page together with the text changes it couldn't place. The table
 * tests then take text replacement and the style block separately, down to the functions that
 * split, parse and render the block's lines. The block has to survive a round trip, because what
 * one save writes is what the next save reads. The reader's accepted forms and its error messages
 * come last.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "pages/edits.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the list, which matters because a later edit can match text that an earlier
// one wrote. A malformed entry throws out of edit_from_json, so no partial list is returned.
std::vector<Edit> edits_from(const Json& list) {
  std::vector<Edit> out;
  for (const auto& e : list) out.push_back(edit_from_json(e));
  return out;
}

// Each folder of fixtures/edits holds a page (in.html), the edits sent for it (edits.json), the
// page as it must be written (out.html, byte for byte) and the text changes reported back.
TEST(ApplyEdits, GoldenPages) {
  const fs::path root = fs::path(MORVANE_TEST_DIR) / "fixtures" / "edits";
  int cases = 0;
  // The iterator visits folders in no fixed order, so a case must not depend on another one having
  // run.
  for (const auto& dir : fs::directory_iterator(root)) {
    SCOPED_TRACE(dir.path().filename().string());
    auto edits = edits_from(*json::parse(files::read_whole_file(dir.path() / "edits.json")));
    EditResult r = apply_edits(files::read_whole_file(dir.path() / "in.html"), edits);
    EXPECT_EQ(r.page, files::read_whole_file(dir.path() / "out.html"));
    // A default Json is null, which wouldn't equal the empty array expected when each change found
    // its place.
    Json unapplied = Json::array();
    for (const auto& c : r.unapplied) unapplied.push_back({{"from", c.from}, {"to", c.to}});
    EXPECT_EQ(unapplied, *json::parse(files::read_whole_file(dir.path() / "unapplied.json")));
    // Saving the same styles again changes nothing.
    std::vector<Edit> styles_only = edits;
    // The text has to go before the second pass: when a new text contains the old one, it would
    // match again and change the page. With styles alone, the block is read back, given the same
    // values and must come out with the same bytes.
    for (auto& e : styles_only) e.text.reset();
    EXPECT_EQ(apply_edits(r.page, styles_only).page, r.page);
    ++cases;
  }
  // Without a minimum, an empty fixture folder would pass with nothing checked.
  EXPECT_GE(cases, 6);
}

// An old text found exactly once in the page is replaced there; otherwise it must be the whole
// content of exactly one element after the body tag. In the second case A occurs three times, but
// only the b element qualifies after body, so it becomes B while the title and the loose A stay.
// Two such elements are ambiguous and nothing is replaced. The old text may stand in the page raw
// or escaped, but the new text is written escaped in both cases.
TEST(ApplyEdits, TextPhaseCases) {
  struct Case {
    const char* name;
    std::string page;
    TextChange change;
    std::string out;
    // False means the change must come back in unapplied and the page must stay as it was. Blank
    // old text ends up here even though its single space occurs exactly once.
    bool placed;
  } cases[] = {
      {"exactly once anywhere", "<p>Hello</p>", {"Hello", "Hi"}, "<p>Hi</p>", true},
      {"twice, once as an element after body", "<title>A</title><body><b>A</b> A</body>",
       {"A", "B"}, "<title>A</title><body><b>B</b> A</body>", true},
      {"twice in both forms", "<body><b>A</b><i>A</i></body>", {"A", "B"},
       "<body><b>A</b><i>A</i></body>", false},
      {"body found in any case", "<b>X</b><BODY><b>X</b></BODY>", {"X", "Y"},
       "<b>X</b><BODY><b>Y</b></BODY>", true},
      {"raw once wins, written escaped", "<p>a < b</p>", {"a < b", "a > b"}, "<p>a &gt; b</p>", true},
      {"typed markup characters stay text", "<h1>Hello world</h1>", {"Hello world", "Hello <world> & co"},
       "<h1>Hello &lt;world&gt; &amp; co</h1>", true},
      {"typed markup after body", "<title>Hi</title><body><b>Hi</b> Hi</body>", {"Hi", "<i>Hi</i>"},
       "<title>Hi</title><body><b>&lt;i&gt;Hi&lt;/i&gt;</b> Hi</body>", true},
      {"escaped form", "<p>a &lt; b</p>", {"a < b", "c & d"}, "<p>c &amp; d</p>", true},
      {"blank old text", "<p> </p>", {" ", "x"}, "<p> </p>", false},
      {"no place", "<p>x</p>", {"y", "z"}, "<p>x</p>", false},
      {"empty new text", "<p>gone</p>", {"gone", ""}, "<p></p>", true},
  };
  for (const auto& c : cases) {
    // The selector is p in each case although several pages have no p element: text is located by
    // its content alone. The empty style map keeps a style block out of the expected pages.
    EditResult r = apply_edits(c.page, {Edit{"p", {}, c.change}});
    EXPECT_EQ(r.page, c.out) << c.name;
    EXPECT_EQ(r.unapplied.empty(), c.placed) << c.name;
  }
}

// The second edit's old text exists only once the first has run: one becomes two, then two becomes
// three. Matching both edits against the page as it was sent would leave the second one unplaced.
TEST(ApplyEdits, LaterEditsSeeEarlierReplacements) {
  EditResult r = apply_edits("<p>one</p>", {Edit{"p", {}, TextChange{"one", "two"}},
                                            Edit{"p", {}, TextChange{"two", "three"}}});
  EXPECT_EQ(r.page, "<p>three</p>");
}

TEST(ApplyEdits, StylePhaseCases) {
  const std::string open(kEditsOpenTag);
  // The input blocks leave the comment line out and the expected ones have it, which shows that a
  // touched block is rendered anew from its rules and not patched in place.
  const std::string head = open + "\n/* Edits made in Morvane's Edit mode. */\n";
  // Setting a property drops its old declaration and appends the new one: with top 1px and left
  // 2px, setting top to 3px gives left, then top. A blank value only drops it, and a rule left
  // with no declarations disappears. Where two rules share a selector, the first takes the change.
  // The block is recognised by its exact opening tag, so a single-quoted spelling is left alone
  // and a new block is added.
  struct Case {
    const char* name;
    std::string page;
    std::vector<Edit> edits;
    std::string out;
  } cases[] = {
      {"no styles leaves a block alone", open + "junk</style>", {Edit{"p", {}, {}}},
       open + "junk</style>"},
      {"no edits at all", "<p>x</p>", {}, "<p>x</p>"},
      {"blank value removes the property and the empty rule",
       open + "\n.a { color: red !important; }\n</style>", {Edit{".a", {{"color", "  "}}, {}}},
       head + "</style>"},
      {"two edits of one selector merge", "",
       {Edit{".a", {{"top", "1px"}}, {}}, Edit{".a", {{"left", "2px"}}, {}}},
       head + ".a { top: 1px !important; left: 2px !important; }\n</style>"},
      {"a set property moves to the end",
       open + "\n.a { top: 1px !important; left: 2px !important; }\n</style>",
       {Edit{".a", {{"top", "3px"}}, {}}},
       head + ".a { left: 2px !important; top: 3px !important; }\n</style>"},
      {"two lines with one selector stay two rules; the first is changed",
       open + "\n.a { top: 1px !important; }\n.a { left: 2px !important; }\n</style>",
       {Edit{".a", {{"color", "red"}}, {}}},
       head + ".a { top: 1px !important; color: red !important; }\n.a { left: 2px !important; }\n</style>"},
      {"a differently spelled tag is another block", "<style id='morvane-edits'></style>",
       {Edit{"p", {{"color", "red"}}, {}}},
       head + "p { color: red !important; }\n</style><style id='morvane-edits'></style>"},
      {"own !important keeps a second marker",
       "", {Edit{"p", {{"color", "red !important"}}, {}}},
       head + "p { color: red !important !important; }\n</style>"},
      {"a value with a quoted semicolon survives",
       open + "\np { content: \"a;b\" !important; }\n</style>", {Edit{"p", {{"top", "0"}}, {}}},
       head + "p { content: \"a;b\" !important; top: 0 !important; }\n</style>"},
      // Braces in a value would end its rule and open another, and the next read would lose the
      // rule's later declarations (and keep an invented rule): they are written escaped.
      {"braces in a value stay inside its declaration", "",
       {Edit{"p", {{"color", "red } body { display: none"}, {"top", "0"}}, {}}},
       head + "p { color: red \\7d  body \\7b  display: none !important; top: 0 !important; }\n</style>"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_edits(c.page, c.edits).page, c.out) << c.name;

  // Read back, the rule with braces in a value is one rule with both its declarations.
  const std::string page = apply_edits("", {Edit{"h1", {{"color", "x } y {"}, {"h1", "h1"}}, {}}}).page;
  // parse_edits_block wants only what lies between the tags, so both tags are cut off by length.
  // That works because the page started empty and now consists of the block alone.
  const auto rules = parse_edits_block(
      std::string_view(page).substr(open.size(), page.size() - open.size() - std::string("</style>").size()));
  // ASSERT stops the test here, since the next lines index into the list.
  ASSERT_EQ(rules.size(), 1u) << page;
  EXPECT_EQ(rules[0].selector, "h1");
  ASSERT_EQ(rules[0].declarations.size(), 2u) << page;
  EXPECT_EQ(rules[0].declarations[1].value, "h1");
}

TEST(EditsBlock, DeclarationsAndRuleLines) {
  // The text is split at its first colon, so url(a:b) keeps its own, and both sides are trimmed.
  // Importance markers are then taken off the end: two that touch go together, but with a space
  // between them only the last goes. This is how a value typed with its own marker survives a
  // save, since the renderer adds one and the reader removes one.
  struct Decl {
    const char* in;
    // nullopt stands for text without a colon. An empty name or an empty value still parses.
    std::optional<StyleDeclaration> out;
  } decls[] = {
      {"color: red", StyleDeclaration{"color", "red"}},
      {"  color :  red !important ", StyleDeclaration{"color", "red"}},
      {"color: red!important!important", StyleDeclaration{"color", "red"}},
      {"color: red !important !important", StyleDeclaration{"color", "red !important"}},
      {"background: url(a:b)", StyleDeclaration{"background", "url(a:b)"}},
      {": x", StyleDeclaration{"", "x"}},
      {"color:", StyleDeclaration{"color", ""}},
      {"no colon", std::nullopt},
      {" ", std::nullopt},
  };
  for (const auto& d : decls) EXPECT_EQ(parse_declaration(d.in), d.out) << d.in;

  EXPECT_EQ(parse_rule_line("  .a b { color: red !important; }  "),
            (StyleRule{".a b", {{"color", "red"}}}));
  EXPECT_EQ(parse_rule_line(".a {}"), (StyleRule{".a", {}}));
  // Only the layout the renderer writes is accepted: a space before the opening brace and the
  // closing brace on the same line.
  for (const char* refused : {".a{color:red}", ".a {", ".a { color: red", "/* comment */", ""}) {
    EXPECT_FALSE(parse_rule_line(refused)) << refused;
  }
  // A semicolon inside closed quotes or parentheses doesn't split, and the backslash before the
  // quote in e keeps that string open until the next quote. The pieces keep their leading spaces;
  // parse_declaration trims them.
  EXPECT_EQ(split_declarations("a: url(x;y); b: 'c;d'; e: \"f\\\";g\"; h"),
            (std::vector<std::string>{"a: url(x;y)", " b: 'c;d'", " e: \"f\\\";g\"", " h"}));
  EXPECT_EQ(split_declarations("a: 1; b: 2"), (std::vector<std::string>{"a: 1", " b: 2"}));
  // An unclosed quote or parenthesis groups nothing: the declarations after it stay apart.
  EXPECT_EQ(split_declarations("a: url(x;y); f: \"Inter !important; color: red !important; "),
            (std::vector<std::string>{"a: url(x;y)", " f: \"Inter !important", " color: red !important", " "}));
  EXPECT_EQ(split_declarations("f: calc(1px !important; top: 0"),
            (std::vector<std::string>{"f: calc(1px !important", " top: 0"}));
  // Stray quotes in two values don't pair up across the declarations between them.
  EXPECT_EQ(split_declarations("a: x\" !important; b: 1 !important; c: y\" !important; "),
            (std::vector<std::string>{"a: x\" !important", " b: 1 !important", " c: y\" !important", " "}));

  // The rule without declarations is there to be dropped on rendering, which is why reading the
  // block back gives only the first and third.
  const std::vector<StyleRule> rules = {{".a", {{"top", "0"}}}, {".empty", {}}, {"p", {{"x", "1"}, {"y", "2"}}}};
  const std::string block = render_edits_block(rules);
  EXPECT_EQ(block,
            "<style id=\"morvane-edits\">\n/* Edits made in Morvane's Edit mode. */\n"
            ".a { top: 0 !important; }\np { x: 1 !important; y: 2 !important; }\n</style>");
  // 8 is the length of the closing style tag.
  std::string inner = block.substr(kEditsOpenTag.size(), block.size() - kEditsOpenTag.size() - 8);
  EXPECT_EQ(parse_edits_block(inner), (std::vector<StyleRule>{rules[0], rules[2]}));
}

// Each rule must stay on one line, so a line break becomes a space per character: the pair after
// one gives two spaces. The less-than sign of a closing style tag is escaped because it would end
// the block early. In the brace case the double spaces are right: the first ends the CSS escape
// and the second is the space that was typed.
TEST(EditsBlock, LineSafeText) {
  EXPECT_EQ(css_line_safe("a</style>b"), "a\\3c /style>b");
  EXPECT_EQ(css_line_safe("one\r\ntwo\nthree"), "one  two three");
  EXPECT_EQ(css_line_safe("plain #fff"), "plain #fff");
  EXPECT_EQ(css_line_safe("red } body { display: none"), "red \\7d  body \\7b  display: none");
  EXPECT_EQ(escape_html_text("a & <b> \"q\" 'r'"), "a &amp; &lt;b&gt; \"q\" 'r'");
}

// Gives "read" when the edit is accepted, so a case that ought to fail shows up as a mismatch.
// Exceptions other than Error pass through and fail the test.
std::string reader_error(const char* text) {
  try {
    edit_from_json(*json::parse(text));
  } catch (const Error& e) {
    return error_text(e);
  }
  return "read";
}

// An edit may be an object with named fields or an array in the order selector, styles, text, and
// the nested text change takes both forms too. Unknown fields such as extra are ignored.
TEST(EditReader, FormsAndMessages) {
  Edit e = edit_from_json(*json::parse(
      R"({"selector":"h1","styles":{"z":"1","a":"2"},"text":{"from":"x","to":"y"},"extra":5})"));
  EXPECT_EQ(e.selector, "h1");
  EXPECT_EQ(e.styles.begin()->first, "a");  // ascending by name
  EXPECT_EQ(e.text, (TextChange{"x", "y"}));
  Edit arr = edit_from_json(*json::parse(R"(["p", {"color":"red"}, ["a","b"]])"));
  EXPECT_EQ(arr.selector, "p");
  EXPECT_EQ(arr.styles.at("color"), "red");
  EXPECT_EQ(arr.text, (TextChange{"a", "b"}));
  // Null counts as no text, and styles may be left out, but a null given for styles is an error in
  // the table below.
  EXPECT_FALSE(edit_from_json(*json::parse(R"({"selector":"p","text":null})")).text);

  // Objects report a missing field by name, while arrays report their length, since their elements
  // have no names.
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `selector`"},
      {R"({"selector":1})", "invalid type: integer `1`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct Edit"},
      {R"("p")", "invalid type: string \"p\", expected struct Edit"},
      {R"({"selector":"p","styles":null})", "invalid type: null, expected a map"},
      {R"({"selector":"p","styles":{"color":3}})", "invalid type: integer `3`, expected a string"},
      {R"({"selector":"p","text":"x"})", "invalid type: string \"x\", expected struct TextChange"},
      {R"({"selector":"p","text":{"from":"x"}})", "missing field `to`"},
      {R"({"selector":"p","text":{"to":"x"}})", "missing field `from`"},
      {R"(["p", {}, ["a"]])", "invalid length 1, expected struct TextChange with 2 elements"},
      {R"([])", "invalid length 0, expected struct Edit with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(reader_error(c.in), c.message) << c.in;
}

}  // namespace
}  // namespace morvane::pages
