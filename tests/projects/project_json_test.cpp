/*
 * Pins the text form of the project list: the exact bytes written, what the reader takes, and the
 * message and position of its refusals. Records leave through projects_to_json_text and come back
 * through projects_from_json_text, while project_to_value and kind_from_value are tried on single
 * values. The reader is looser than the writer: it takes keys in any order, skips unknown ones and
 * accepts a record as an array. Refusals arrive as Error and are compared as text.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "projects/project.hpp"

using namespace morvane;
using namespace morvane::projects;

namespace {

// Sets most fields to something other than their defaults, so that a field lost or swapped on the
// way shows up. The voice "none", the language "" and the unset effort are three different states
// and must stay so in the file.
Project full_project() {
  Project p;
  // The end of the id is created_at in hex: 1765000000 is 0x6933c340.
  p.id = "poster-6933c340";
  p.name = "Poster \"Ünï\"";
  p.path = "/home/u/Morvane/poster";
  p.kind = Kind::system;
  p.session_id = "s-1";
  p.design_system = "ledger-1";
  p.voice = "none";
  p.language = "";
  p.codebase = Codebase{"octo/site", "/data/code/octo-site", std::nullopt};
  p.model = "opus";
  p.references = {"a-1", "b-2"};
  p.effort = std::nullopt;
  p.allowed_tools = {};
  p.shared = "octo/morvane-poster";
  p.starred = true;
  p.builtin = false;
  p.created_at = 1765000000;
  // The largest unsigned 64-bit value: a detour through a signed integer or a double would change
  // it.
  p.updated_at = 18446744073709551615ull;
  return p;
}

std::string refusal(std::string_view text) {
  try {
    projects_from_json_text(text);
  } catch (const Error& e) {
    return error_text(e);
  }
  return "accepted";
}

}  // namespace

TEST(RegistryText, GoldenBytesOfTheFile) {
  Project minimal;
  minimal.id = "x-0";
  minimal.name = "x";
  minimal.path = "/p/x";
  std::string text = projects_to_json_text({full_project(), minimal});
  // Compared byte for byte, so key order, the two-space indent, "[]" for empty lists and null for
  // unset values are all part of the format. The text ends at the closing bracket without a line
  // break.
  const char* expected = R"([
  {
    "id": "poster-6933c340",
    "name": "Poster \"Ünï\"",
    "path": "/home/u/Morvane/poster",
    "kind": "system",
    "sessionId": "s-1",
    "designSystem": "ledger-1",
    "voice": "none",
    "language": "",
    "codebase": {
      "source": "octo/site",
      "path": "/data/code/octo-site",
      "map": null
    },
    "model": "opus",
    "references": [
      "a-1",
      "b-2"
    ],
    "effort": null,
    "allowedTools": [],
    "shared": "octo/morvane-poster",
    "starred": true,
    "builtin": false,
    "createdAt": 1765000000,
    "updatedAt": 18446744073709551615
  },
  {
    "id": "x-0",
    "name": "x",
    "path": "/p/x",
    "kind": "design",
    "sessionId": null,
    "designSystem": null,
    "voice": null,
    "language": null,
    "codebase": null,
    "model": null,
    "references": [],
    "effort": null,
    "allowedTools": [],
    "shared": null,
    "starred": false,
    "builtin": false,
    "createdAt": 0,
    "updatedAt": 0
  }
])";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(projects_to_json_text({}), "[]");
  // Control characters use JSON escapes; everything else is written as it is.
  minimal.name = std::string("tab\there\x01");
  EXPECT_NE(projects_to_json_text({minimal}).find(R"("name": "tab\there\u0001")"), std::string::npos);
}

TEST(RegistryText, ReadsBackWhatItWrites) {
  auto p = full_project();
  // The same record twice: reading neither merges nor refuses equal ids.
  auto back = projects_from_json_text(projects_to_json_text({p, p}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], p);
  EXPECT_EQ(back[1], p);
}

TEST(RegistryText, ReaderDefaultsAndForms) {
  // Keys come out of order, kind uses its map form {"voice":null}, and the codebase has no map. A
  // null leaves model unset while "" sets effort to an empty string, so the two must not be folded
  // together.
  auto list = projects_from_json_text(
      " \r\n\t[{\"updatedAt\":2,\"kind\":{\"voice\":null},\"thumbnail\":{\"x\":[1,{}]},"
      "\"id\":\"a\",\"name\":\"\",\"path\":\"/a\",\"createdAt\":0,\"model\":null,"
      "\"effort\":\"\",\"codebase\":{\"path\":\"/c\",\"source\":\"s\"}}]\n");
  ASSERT_EQ(list.size(), 1u);
  const auto& p = list[0];
  EXPECT_EQ(p.kind, Kind::voice);
  EXPECT_FALSE(p.model);
  EXPECT_EQ(p.effort, std::optional<std::string>(""));
  ASSERT_TRUE(p.codebase);
  EXPECT_FALSE(p.codebase->map);
  EXPECT_TRUE(p.references.empty());
  EXPECT_FALSE(p.starred);
  // The unknown key is gone at the next write, the 12 other keys are added.
  auto v = project_to_value(p);
  EXPECT_EQ(v.size(), 18u);
  EXPECT_FALSE(v.contains("thumbnail"));

  // The array form.
  auto arr = projects_from_json_text(
      R"([["i","n","/p","folder",null,null,null,null,["s","/c"],null,[],null,["mcp__x"],null,true,false,3,4]])");
  // Positions stand for fields in the order the writer uses: the fourth is kind, the ninth
  // codebase, the thirteenth allowedTools. The codebase is an array too, and its last element, the
  // map, may be left off.
  ASSERT_EQ(arr.size(), 1u);
  EXPECT_EQ(arr[0].kind, Kind::folder);
  EXPECT_EQ(arr[0].allowed_tools, std::vector<std::string>{"mcp__x"});
  EXPECT_EQ(arr[0].updated_at, 4u);
  EXPECT_TRUE(projects_from_json_text("[]").empty());
}

TEST(RegistryText, ReaderRefusals) {
  // A record's members without the braces, 75 characters long, so that cases can add to it and
  // their columns can be worked out: "[{" and this make 77, a comma makes 78, and the closing
  // quote of a second "id" stands at 82, where the duplicate is reported.
  const std::string ok = R"("id":"a","name":"n","path":"/p","kind":"design","createdAt":1,"updatedAt":2)";
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1, and a line break starts a new line at column 0. An integer above 2^64-1
  // is taken as floating point, hence a type error and not a range error. In the array form four
  // elements give length 16: the twelve fields after kind fall back to defaults, and createdAt,
  // the seventeenth, has none. Deep nesting stops at column 210, the 128th of the 200 opening
  // brackets, which begin at column 83.
  const Case cases[] = {
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[{" + ok + ",\"id\":\"a\"}]", "duplicate field `id` at line 1 column 82"},
      {"[{\"name\":\"n\"}]", "missing field `id` at line 1 column 13"},
      {"[{\"id\":\"a\",\"name\":\"n\",\"path\":\"/p\",\"kind\":\"design\",\"createdAt\":1}]",
       "missing field `updatedAt` at line 1 column 64"},
      {"[{\"id\":5}]", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {"[{\"path\":true}]", "invalid type: boolean `true`, expected path string at line 1 column 13"},
      {"[{\"kind\":\"Design\"}]",
       "unknown variant `Design`, expected one of `design`, `folder`, `system`, `voice` at line 1 column 17"},
      {"[{\"kind\":{}}]", "invalid value: map, expected map with a single key at line 1 column 11"},
      {"[{\"kind\":{\"design\":null,\"voice\":null}}]",
       "invalid value: map, expected map with a single key at line 1 column 24"},
      {"[{\"kind\":{\"design\":1}}]", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {"[{\"kind\":3}]", "invalid type: integer `3`, expected variant identifier at line 1 column 10"},
      {"[{\"createdAt\":1.0}]", "invalid type: floating point `1.0`, expected u64 at line 1 column 17"},
      {"[{\"createdAt\":-1}]", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"[{\"createdAt\":18446744073709551616}]",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 34"},
      {"[{\"starred\":null}]", "invalid type: null, expected a boolean at line 1 column 16"},
      {"[{\"references\":null}]", "invalid type: null, expected a sequence at line 1 column 19"},
      {"[{\"references\":[\"a\",2]}]", "invalid type: integer `2`, expected a string at line 1 column 21"},
      {"[{\"codebase\":{\"path\":\"/c\"}}]", "missing field `source` at line 1 column 26"},
      {"[{\"codebase\":\"x\"}]", "invalid type: string \"x\", expected struct Codebase at line 1 column 16"},
      {"[{\"codebase\":[\"s\"]}]",
       "invalid length 1, expected struct Codebase with 3 elements at line 1 column 18"},
      {"[5]", "invalid type: integer `5`, expected struct Project at line 1 column 2"},
      {"[[\"i\",\"n\",\"/p\"]]", "invalid length 3, expected struct Project with 18 elements at line 1 column 15"},
      {"[[\"i\",\"n\",\"/p\",\"design\"]]",
       "invalid length 16, expected struct Project with 18 elements at line 1 column 24"},
      {"[{" + ok + "},]", "trailing comma at line 1 column 80"},
      {"[{" + ok + "}", "EOF while parsing a list at line 1 column 78"},
      {"[\n{\"id\":\"a\nb\"}]", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
      {"[{\"id\":\"\xff\"}]", "invalid unicode code point at line 1 column 9"},
      {"[{\"x\" 1}]", "expected `:` at line 1 column 7"},
      // Unknown fields are skipped with the same rules for their arrays and objects.
      {"[{" + ok + ",\"x\":[1,]}]", "trailing comma at line 1 column 86"},
      {"[{" + ok + ",\"x\":[1 2]}]", "expected `,` or `]` at line 1 column 86"},
      {"[{" + ok + ",\"x\":[1", "EOF while parsing a list at line 1 column 84"},
      {"[{" + ok + ",\"x\":{\"a\":1,}}]", "trailing comma at line 1 column 90"},
      {"[{" + ok + ",\"x\":{\"a\":1 \"b\"}}]", "expected `,` or `}` at line 1 column 90"},
      {"[{" + ok + ",\"x\":{5:1}}]", "key must be a string at line 1 column 84"},
      {"[{" + ok + ",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}]",
       "recursion limit exceeded at line 1 column 210"},
      {"[{" + ok + ",\"references\":[\"a\",]}]", "trailing comma at line 1 column 97"},
      {"[{" + ok + ",\"references\":[\"a\" \"b\"]}]", "expected `,` or `]` at line 1 column 97"},
      {"[{" + ok + ",\"references\":[\"a\"", "EOF while parsing a list at line 1 column 95"},
      {"[\n{" + ok + "}\n,\n]", "trailing comma at line 4 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.text), c.error) << c.text;
  }
}

// A path needn't be UTF-8 on Linux, but the JSON text must be, so such a path is refused at
// writing rather than altered.
TEST(RegistryText, WritingRefusesPathsThatAreNotUtf8) {
  Project p;
  p.path = std::string("/p/\xff");
  try {
    project_to_value(p);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "path contains invalid UTF-8 characters");
  }
  p.path = "/ok";
  p.codebase = Codebase{"s", std::string("/c\xfe"), std::nullopt};
  // The codebase path falls under the same rule, and the refusal passes out through the writer of
  // the whole list.
  EXPECT_THROW(projects_to_json_text({p}), Error);
}

// Reads a kind from a value that is already parsed, so the messages carry no line and column, and
// a wrong type is met with "expected string or map" instead of the text reader's "expected variant
// identifier".
TEST(KindFromValue, Table) {
  struct Case {
    std::string json;
    std::string result;
  };
  const Case cases[] = {
      {R"("design")", "design"},
      {R"({"voice":null})", "voice"},
      {R"("Design")", "unknown variant `Design`, expected one of `design`, `folder`, `system`, `voice`"},
      {R"({"system":null,"design":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"voice":1})", "invalid type: integer `1`, expected unit"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = std::string(kind_name(kind_from_value(*json::parse(c.json))));
    } catch (const Error& e) {
      got = error_text(e);
    }
    EXPECT_EQ(got, c.result) << c.json;
  }
}
