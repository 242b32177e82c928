// The design check's text form and the expression that runs its two scripts.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "render/design_check.hpp"

using namespace morvane;

// Pins two outcomes: no text at all unless the result is an object whose "issues" is a non-empty
// array, otherwise a header with the page name and count, then one line per issue in input order.
TEST(DesignCheckText, FormatsTheIssuesOrNothing) {
  struct Case {
    const char* result;
    const char* text;  // nullptr: nothing
  };
  // Fields of the wrong type count as absent. In the last row, kind 7, an array message and
  // selector 3 give "- [issue] " with its trailing space and no "(at ...)" part, yet the entry
  // still counts towards the 4.
  const Case cases[] = {
      {R"({"issues":[],"stats":{"total":0}})", nullptr},
      {R"({"stats":{}})", nullptr},
      {R"({"issues":{"kind":"x"}})", nullptr},
      {R"([{"kind":"x"}])", nullptr},
      {"null", nullptr},
      {R"({"issues":[{"kind":"overflow","message":"Sticks out past the right edge by 60px.","selector":"main > div"}]})",
       "index.html (1 issue):\n- [overflow] Sticks out past the right edge by 60px. (at `main > div`)\n"},
      {R"({"issues":[{"kind":"empty","message":"The page renders almost nothing.","selector":null},)"
       R"({"message":"No kind here"},{"kind":7,"message":["not text"],"selector":3},)"
       R"({"kind":"copy","message":"Quotes \"stay\" <as> `they` are","selector":"p[label=\"x\"]"}]})",
       "index.html (4 issues):\n- [empty] The page renders almost nothing.\n- [issue] No kind here\n"
       "- [issue] \n- [copy] Quotes \"stay\" <as> `they` are (at `p[label=\"x\"]`)\n"},
  };
  for (const Case& c : cases) {
    auto text = render::format_check_issues("index.html", Json::parse(c.result));
    if (c.text == nullptr) {
      EXPECT_FALSE(text) << c.result;
    } else {
      // Stops the test here, since the next line dereferences the optional.
      ASSERT_TRUE(text) << c.result;
      EXPECT_EQ(*text, c.text);
    }
  }
  // The page name appears unescaped, space included, and issues sharing a kind are not merged.
  EXPECT_EQ(render::format_check_issues("pages/a b.html", Json::parse(
                R"({"issues":[{"kind":"a11y","message":"m","selector":"body"},{"kind":"a11y","message":"n","selector":null}]})")),
            "pages/a b.html (2 issues):\n- [a11y] m (at `body`)\n- [a11y] n\n");
}

TEST(DesignCheckText, TheExpressionCallsTheCheckerWithTheOptionsAndTheDetector) {
  auto checker = resources::find("check/check.js");
  auto detector = resources::find("check/generic.js");
  ASSERT_TRUE(checker && detector);
  // Each script ends in a line break, so a closing bracket after it is never inside a comment.
  EXPECT_EQ(checker->back(), '\n');
  EXPECT_EQ(detector->back(), '\n');
  // "byLocale" is put before "aliases" on purpose to be checked: the expected text keeps insertion
  // order, so a Json that sorted its keys would fail.
  Json options = {{"designSystem", nullptr}, {"writing", {{"byLocale", Json::object()}, {"aliases", Json::object()}}}};
  std::string e = render::design_check_expression(options);
  // The brackets make the checker script a callable expression; the detector's source is passed as
  // the second argument, as code and not as a quoted string.
  EXPECT_EQ(e, "(" + std::string(*checker) + ")(" +
                   R"({"designSystem":null,"writing":{"byLocale":{},"aliases":{}}})" + ", " +
                   std::string(*detector) + ")");
}
