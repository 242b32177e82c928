// The YAML subset's quirks, one row each: what a voice file's text reads as.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;
namespace fs = std::filesystem;

namespace {

// One text and what it must read as. `name` is printed when the row fails, and is the only way to
// tell which row of the loop it was.
struct Case {
  const char* name;
  const char* yaml;
  const char* json;  // compact, keys in order
};

TEST(YamlSubset, QuirkTable) {
  // Some results worth tracing. The folded block joins its lines "one", "  two", "" and "three"
  // with one space each, which leaves three spaces before "two" and two before "three". In the
  // one-pass row, two backslashes and an n become one backslash and an n; a second pass would make
  // a line feed of them. 9223372036854775807 stays an integer, and the next number up becomes a
  // float.
  const Case cases[] = {
      // Documents.
      {"empty text", "", "null"},
      {"only comments and blank lines", "# one\n\n   # two\n\t\n", "null"},
      {"a lone word", "hello\n", "{}"},
      {"a flow list at the top", "[1, 2]\n", "{}"},
      {"a first block indented", "   a: 1\n   b: 2\n", R"({"a":1,"b":2})"},
      {"lines after the block are ignored", "a: 1\n  b: 2\nc: 3\n", R"({"a":1})"},
      {"carriage returns", "a: 1\r\nb: two\r\n", R"({"a":1,"b":"two"})"},
      {"last line without a line feed", "a: 1\nb: 2", R"({"a":1,"b":2})"},
      // Maps.
      {"nested map", "a:\n  b: 1\n  c:\n    d: x\n", R"({"a":{"b":1,"c":{"d":"x"}}})"},
      {"empty value is null", "a:\nb: 2\n", R"({"a":null,"b":2})"},
      {"a key twice keeps its first place and last value", "a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
      {"a line that is no key is skipped", "a: 1\njust words\nb: 2\n", R"({"a":1,"b":2})"},
      {"a colon without a space doesn't split", "url: https://example.com/a:b\nx:y: 1\n",
       R"({"url":"https://example.com/a:b","x:y":1})"},
      {"quoted keys", "\"a: b\": 1\n'c': 2\n", R"({"a: b":1,"c":2})"},
      {"a colon inside brackets doesn't split", "[a: b]: 1\nk{x: y}: 2\n", R"({"k{x: y}":2})"},
      {"--- inside a text is no key line", "a: 1\n---\nb: 2\n", R"({"a":1,"b":2})"},
      // Lists.
      {"list of scalars", "- a\n- 2\n- true\n", R"(["a",2,true])"},
      {"list at its key's own indent", "a:\n- x\n- y\nb: 1\n", R"({"a":["x","y"],"b":1})"},
      {"a lone hyphen at the key's indent is no list", "a:\n-\nb: 1\n", R"({"a":null,"b":1})"},
      {"list of maps", "- id: one\n  type: avoid\n- id: two\n  type: pattern\n",
       R"([{"id":"one","type":"avoid"},{"id":"two","type":"pattern"}])"},
      {"list of maps under a key", "rules:\n  - id: a\n    match: [x, y]\n",
       R"({"rules":[{"id":"a","match":["x","y"]}]})"},
      {"lone hyphen with a block under it", "-\n  a: 1\n- b\n", R"([{"a":1},"b"])"},
      {"lone hyphen alone is null", "-\n- b\n", R"([null,"b"])"},
      {"a deeper line ends a list", "- a\n  - b\n- c\n", R"(["a"])"},
      {"--- ends a list", "- a\n---\n- b\n", R"(["a"])"},
      // Comments.
      {"comment after a value", "a: 1 # one\n", R"({"a":1})"},
      {"# in double quotes stays", "a: \"x #y\"\n", R"({"a":"x #y"})"},
      {"# unquoted after a space ends the value", "a: x #y\n", R"({"a":"x"})"},
      {"# after a letter is text", "a: x#y\n", R"({"a":"x#y"})"},
      {"# after a tab is text", "a: x\t#y\n", R"({"a":"x\t#y"})"},
      {"an apostrophe opens no quote", "a: it's #c\n", R"({"a":"it's"})"},
      {"comments apply inside flow values", "a: [x, y] # z\n", R"({"a":["x","y"]})"},
      // Block text.
      {"literal block", "a: |\n  one\n    two\n\n  three\nb: 1\n",
       R"({"a":"one\n  two\n\nthree","b":1})"},
      {"folded block", "a: >\n  one\n    two\n\n  three\n", R"({"a":"one   two  three"})"},
      {"strip forms behave the same", "a: |-\n  x\n  y\n\n\nb: >-\n  p\n  q\n",
       R"({"a":"x\ny","b":"p q"})"},
      {"block text ends at the key's indent", "a: |\n  x\nb: |\n\nc: 1\n", R"({"a":"x","b":"","c":1})"},
      {"comments are removed in block text", "a: |\n  x # no\n  #gone\n", R"({"a":"x"})"},
      // Quoting.
      {"double quotes with the three escapes", R"(a: "say \"hi\"\nnow")", R"({"a":"say \"hi\"\nnow"})"},
      {"escapes are read in one pass", R"(a: "\\n")", R"({"a":"\\n"})"},
      {"an escaped quote keeps the quoted text open", R"(a: "x \" # y" # z)", R"({"a":"x \" # y"})"},
      {"other escapes stay", R"(a: "tab\there \u00e9")", R"({"a":"tab\\there \\u00e9"})"},
      {"single quotes double up", "a: 'it''s'\n", R"({"a":"it's"})"},
      {"quoted value without its close keeps the quote", "a: \"open\n", R"({"a":"\"open"})"},
      {"quoted numbers are strings", "a: \"7\"\nb: '1.0'\n", R"({"a":"7","b":"1.0"})"},
      // Plain scalars.
      {"null forms", "a: ~\nb: null\nc: Null\nd: NULL\n", R"({"a":null,"b":null,"c":"Null","d":"NULL"})"},
      {"booleans lower case only", "a: true\nb: false\nc: True\nd: FALSE\n",
       R"({"a":true,"b":false,"c":"True","d":"FALSE"})"},
      {"integers", "a: 7\nb: -0\nc: +5\nd: 007\ne: -12\n", R"({"a":7,"b":0,"c":5,"d":7,"e":-12})"},
      {"the signed 64-bit range", "a: 9223372036854775807\nb: -9223372036854775808\nc: 9223372036854775808\n",
       R"({"a":9223372036854775807,"b":-9223372036854775808,"c":9.223372036854776e+18})"},
      {"floats", "a: 1.0\nb: 2.5e3\nc: -0.25\nd: 1.\ne: 4E-2\n", R"({"a":1.0,"b":2500.0,"c":-0.25,"d":1.0,"e":0.04})"},
      {"not numbers", "a: 0.1.0\nb: 2024-05-01\nc: +1.5\nd: .5\ne: 1e\nf: 12px\n",
       R"({"a":"0.1.0","b":"2024-05-01","c":"+1.5","d":".5","e":"1e","f":"12px"})"},
      {"not finite is null", "a: -inf\nb: 1e400\nc: -nan\nd: inf\n", R"({"a":null,"b":null,"c":null,"d":"inf"})"},
      {"anchors, aliases and tags are text", "a: &x 1\nb: *x\nc: !tag v\n", R"({"a":"&x 1","b":"*x","c":"!tag v"})"},
      // Flow values.
      {"flow list", "a: [x, 'y, z', \"w\", 3]\n", R"({"a":["x","y, z","w",3]})"},
      {"empty entries add nothing", "a: [x,, y,]\n", R"({"a":["x","y"]})"},
      {"unclosed flow list", "a: [x, [y\n", R"({"a":["x",["y"]]})"},
      {"flow map", "a: {x: 1, 'y': two, z: [1, 2]}\n", R"({"a":{"x":1,"y":"two","z":[1,2]}})"},
      {"flow map entries without values", "a: {x, z: }\n", R"({"a":{"x":null,"z":null}})"},
      {"a key's colon needs white space after it", "a: {y:, z:1}\n", R"({"a":{"y:":null,"z:1":null}})"},
      {"flow map key with a colon", "a: {http://x: 1}\n", R"({"a":{"http://x":1}})"},
      {"unclosed flow map", "a: {x: 1\n", R"({"a":{"x":1}})"},
      {"text after a flow value is ignored", "a: [1] trailing\n", R"({"a":[1]})"},
      {"a closing brace inside a flow list is skipped", "a: [x } y]\n", R"({"a":["x","y"]})"},
      {"a closing bracket inside a flow map is skipped", "a: {x: 1 ] y: 2}\n", R"({"a":{"x":1,"y":2}})"},
      {"flow in a list item", "- [a, b]\n- {c: d}\n", R"([["a","b"],{"c":"d"}])"},
  };
  // Comparing compact text rather than Json values keeps differences that matter here: the order
  // of keys, and 1.0 against 1. A null and an empty map also stay apart, as for empty text (null)
  // and a lone word ({}).
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact(parse_yaml(c.yaml)), c.json) << c.name;
  }
}

// Front matter counts only when it has both fences. Without them the value is null and the body is
// the whole text, opening fence included, so nothing the writer typed is lost.
TEST(YamlSubset, FrontMatterTable) {
  // The rows pin where the front matter ends. A fence straight after the opening one doesn't close
  // it: with no third fence there is no front matter, and with one the second is skipped as a line
  // that is no key. After the closing fence a run of plain line feeds is dropped whole, but of two
  // carriage return and line feed pairs only the first goes.
  struct FmCase {
    const char* name;
    const char* text;
    // Compact JSON as in QuirkTable; "null" marks a text without front matter.
    const char* value;
    const char* body;
  } cases[] = {
      {"fence, key, fence", "---\nlocale: de\n---\nHallo\n", R"({"locale":"de"})", "Hallo\n"},
      {"carriage return fences", "---\r\nlocale: de\r\n---\r\nHallo", R"({"locale":"de"})", "Hallo"},
      {"leading byte-order marks", "\xef\xbb\xbf\xef\xbb\xbf---\na: 1\n---\nbody", R"({"a":1})", "body"},
      {"no fence", "Just text\n---\n", "null", "Just text\n---\n"},
      {"no closing fence", "---\na: 1\nbody\n", "null", "---\na: 1\nbody\n"},
      {"two fences in a row, no third", "---\n---\nbody\n", "null", "---\n---\nbody\n"},
      {"two fences in a row, then a third", "---\n---\na: 1\n---\nbody", R"({"a":1})", "body"},
      {"text after the closing fence", "---\na: 1\n---- rest\nbody", R"({"a":1})", " rest\nbody"},
      {"an empty line after the fence", "---\na: 1\n---\r\n\r\nbody", R"({"a":1})", "\r\nbody"},
      {"line feeds after the fence", "---\na: 1\n---\n\n\nbody", R"({"a":1})", "body"},
  };
  // Value and body are checked separately, so a row that parses well but cuts the body at the
  // wrong place still fails, under its own name.
  for (const auto& c : cases) {
    auto [value, body] = split_front_matter(c.text);
    EXPECT_EQ(json::compact(value), c.value) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

TEST(YamlSubset, StringListAndFiles) {
  // A single string counts as a list of one, so a setting may be written either way.
  EXPECT_EQ(string_list(Json("de")), std::vector<std::string>{"de"});
  // Entries that aren't strings are dropped, not turned into text: the 1 and the null vanish, and
  // "a" and "b" keep their order.
  EXPECT_EQ(string_list(*json::parse(R"(["a",1,"b",null])")), (std::vector<std::string>{"a", "b"}));
  // A number or a null gives an empty list, so callers need no check of the type first.
  EXPECT_TRUE(string_list(Json(3)).empty());
  EXPECT_TRUE(string_list(Json()).empty());

  files::TempDir dir;
  files::write_file_atomic(dir.path() / "v.yaml", "name: Ledger\n");
  // The byte 0xFF can't occur in UTF-8, which makes this file invalid text although its YAML shape
  // is fine.
  files::write_file_atomic(dir.path() / "bad.yaml", "name: \xff\n");
  EXPECT_EQ(json::compact(read_yaml_file(dir.path() / "v.yaml")), R"({"name":"Ledger"})");
  // Invalid text, a missing file and a folder all give null, without an exception. A caller can't
  // tell the three apart by the result.
  EXPECT_TRUE(read_yaml_file(dir.path() / "bad.yaml").is_null());
  EXPECT_TRUE(read_yaml_file(dir.path() / "missing.yaml").is_null());
  EXPECT_TRUE(read_yaml_file(dir.path()).is_null());
}

// Guards against running out of stack: input nested far deeper than kMaxYamlDepth must still come
// back with a value. Three shapes are tried, since flow values, nested maps and lists of maps each
// nest in their own way.
TEST(YamlSubset, NestingIsBounded) {
  // Deeper than the bound reads as null; the reader still ends and keeps what came before.
  std::string flow = "a: " + std::string(100000, '[') + "\nb: 1\n";
  Json v = parse_yaml(flow);
  // The brackets never close, yet the damage stays within their line and the next key is read as
  // usual.
  EXPECT_EQ(v["b"], 1);
  const Json* at = &v["a"];
  int depth = 0;
  // Follows the first entry of each list down in a loop, without recursion. It ends at the null or
  // the empty list left where the reader stopped, so `depth` is the nesting that was really kept.
  while (at->is_array() && !at->empty()) {
    at = &(*at)[0];
    ++depth;
  }
  EXPECT_LE(depth, kMaxYamlDepth);

  std::string blocks;
  // Line i is indented by i spaces, so each `k` lies inside the one before: 5000 levels, and about
  // 12.5 million characters in all.
  for (int i = 0; i < 5000; ++i) blocks += std::string(i, ' ') + "k:\n";
  // Put in front because only what comes before the deep part is promised to survive.
  blocks = "top: 1\n" + blocks;
  Json deep = parse_yaml(blocks);
  EXPECT_EQ(deep["top"], 1);

  std::string chained = "a:\n";
  // The first item stands at the indent of `a`, which is allowed for a list under a key. Each
  // later one is two columns further in, right under the `b` before it, so every line adds both a
  // list and a map.
  for (int i = 0; i < 5000; ++i) chained += std::string(2 * i, ' ') + "- b:\n";
  // Checks only that the reader returns with a map at the top; how much of the chain is kept is
  // left open.
  EXPECT_TRUE(parse_yaml(chained).is_object());
}

}  // namespace
