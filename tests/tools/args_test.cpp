/*
 * Checks how tool arguments are read from JSON that may have any shape. Each reader looks up one
 * key and returns a usable value: a wrong type, a missing key or arguments that aren't an object
 * lead to the fallback, not to an error. Numbers and booleans are never converted from text, so
 * "800" and "true" count as not given. Viewport sizes are also clamped to a range.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "tools/args.hpp"

using namespace morvane;
using namespace morvane::tools;

namespace {

Json args(const char* text) { return json::parse(text).value(); }

struct ViewportCase {
  const char* args;
  std::uint32_t width;
  std::uint32_t height;
};

class ViewportArgs : public ::testing::TestWithParam<ViewportCase> {};

// Clamping and falling back are different outcomes: a width of 100 is raised to 240 and 5000 is
// cut to 3840, but -800 and 1440.5 aren't whole unsigned numbers and give 1440.
TEST_P(ViewportArgs, ClampOnlyGivenWholeNumbers) {
  Json a = args(GetParam().args);
  EXPECT_EQ(width_arg(a), GetParam().width);
  EXPECT_EQ(height_arg(a), GetParam().height);
}

// The last two rows sit on either side of the unsigned 64-bit limit: the largest such number is
// clamped to 3840, while one more no longer fits and gives the default.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewportArgs,
    ::testing::Values(ViewportCase{"null", 1440, 900}, ViewportCase{"[1,2]", 1440, 900},
                      ViewportCase{R"({})", 1440, 900},
                      ViewportCase{R"({"width":100,"height":0})", 240, 240},
                      ViewportCase{R"({"width":5000,"height":9999})", 3840, 4000},
                      ViewportCase{R"({"width":390,"height":844})", 390, 844},
                      ViewportCase{R"({"width":1440.5,"height":900.0})", 1440, 900},
                      ViewportCase{R"({"width":-800,"height":-0})", 1440, 900},
                      ViewportCase{R"({"width":"800","height":true})", 1440, 900},
                      ViewportCase{R"({"width":8e2,"height":null})", 1440, 900},
                      ViewportCase{R"({"width":18446744073709551615})", 3840, 900},
                      ViewportCase{R"({"width":18446744073709551616})", 1440, 900}));

TEST(ToolArgs, CountsAreWholeUnsignedNumbersOnly) {
  EXPECT_EQ(count_arg(args(R"({"count":0})"), "count", 8), 0u);
  EXPECT_EQ(count_arg(args(R"({"count":3})"), "count", 8), 3u);
  EXPECT_EQ(count_arg(args(R"({"count":-1})"), "count", 8), 8u);
  EXPECT_EQ(count_arg(args(R"({"count":2.5})"), "count", 8), 8u);
  // Written with a fraction, 3.0 is a float and is refused, though its value is whole.
  EXPECT_EQ(count_arg(args(R"({"count":3.0})"), "count", 20), 20u);
  EXPECT_EQ(count_arg(args(R"({"count":"3"})"), "count", 8), 8u);
  EXPECT_EQ(count_arg(args(R"([3])"), "count", 8), 8u);
}

TEST(ToolArgs, TextsTakeOnlyStrings) {
  EXPECT_EQ(text_arg(args(R"({"page":""})"), "page", "index.html"), "");
  EXPECT_EQ(text_arg(args(R"({"page":42})"), "page", "index.html"), "index.html");
  EXPECT_EQ(text_arg(args(R"("page")"), "page", "index.html"), "index.html");
  // An empty text is still a given value here; only the nonempty reader treats it as absent.
  EXPECT_EQ(optional_text_arg(args(R"({"set":""})"), "set"), std::optional<std::string>(""));
  EXPECT_EQ(optional_text_arg(args(R"({"set":null})"), "set"), std::nullopt);
  EXPECT_EQ(optional_nonempty_text_arg(args(R"({"image":""})"), "image"), std::nullopt);
  EXPECT_EQ(optional_nonempty_text_arg(args(R"({"image":"a.png"})"), "image"),
            std::optional<std::string>("a.png"));
}

// Each reader gives way only to the one literal that differs from its default, so 0 doesn't switch
// `full_page` off and 1 doesn't switch `audio` on.
TEST(ToolArgs, BooleansFallBackUnlessTheLiteral) {
  EXPECT_TRUE(true_unless_false_arg(args(R"({})"), "full_page"));
  EXPECT_TRUE(true_unless_false_arg(args(R"({"full_page":"false"})"), "full_page"));
  EXPECT_TRUE(true_unless_false_arg(args(R"({"full_page":0})"), "full_page"));
  EXPECT_FALSE(true_unless_false_arg(args(R"({"full_page":false})"), "full_page"));
  EXPECT_FALSE(false_unless_true_arg(args(R"({"audio":"true"})"), "audio"));
  EXPECT_FALSE(false_unless_true_arg(args(R"({"audio":1})"), "audio"));
  EXPECT_TRUE(false_unless_true_arg(args(R"({"audio":true})"), "audio"));
}

}  // namespace
