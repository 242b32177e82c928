// The argument schema builder: members in the order of the builder calls, and the object schema
// of a tool's arguments.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "tools/schema.hpp"

using namespace morvane;
using namespace morvane::tools;

namespace {

// Pins the compact JSON text that the argument builders produce, so the order of members is
// checked along with their values. One test covers single arguments, the other the object schema
// that combines them under their names.
TEST(ToolSchema, ArgumentsInCallOrder) {
  struct Case {
    Arg arg;
    const char* json;
  };
  // Each builder call adds its members at the end: between(4, 15) gives minimum and then maximum,
  // and the fallback called after it gives default last.
  const Case cases[] = {
      {integer().between(4, 15).fallback(5),
       R"({"type":"integer","minimum":4,"maximum":15,"default":5})"},
      {boolean().fallback(false).about("Generate sound too"),
       R"({"type":"boolean","default":false,"description":"Generate sound too"})"},
      {text().one_of({"1:1", "16:9"}).fallback("1:1"),
       R"({"type":"string","enum":["1:1","16:9"],"default":"1:1"})"},
      {Arg("array").items_of("string").about("Family specs, e.g. \"Fraunces:wght@500\""),
       R"({"type":"array","items":{"type":"string"},"description":"Family specs, e.g. \"Fraunces:wght@500\""})"},
      {number().about("0.85 dense \u2026 1.25 airy"),
       "{\"type\":\"number\",\"description\":\"0.85 dense \xe2\x80\xa6 1.25 airy\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::compact(c.arg.take()), c.json);
}

TEST(ToolSchema, ObjectSchemaWritesRequiredOnlyWhenAnyIs) {
  // Only the names in the second list become required; count, which has a default, stays out of
  // it.
  EXPECT_EQ(json::compact(object_schema({{"query", text()}, {"count", integer().fallback(8)}},
                                        {"query"})),
            R"({"type":"object","properties":{"query":{"type":"string"},)"
            R"("count":{"type":"integer","default":8}},"required":["query"]})");
  EXPECT_EQ(json::compact(object_schema({{"kind", text()}})),
            R"({"type":"object","properties":{"kind":{"type":"string"}}})");
  // With no arguments, properties is still written, as an empty object.
  EXPECT_EQ(json::compact(object_schema({})), R"({"type":"object","properties":{}})");
}

}  // namespace
