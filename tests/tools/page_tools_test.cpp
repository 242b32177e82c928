// The browser-free pieces of the page tools: capture boxes, scale, size labels, capture
// parameters and the scripts sent to the page.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "tools/content.hpp"
#include "tools/page_tools.hpp"

using namespace morvane;
using namespace morvane::tools;

namespace {

struct BoxCase {
  double w, h;
  double scale;
  const char* label;
};

class CaptureBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CaptureBoxes, ScaleAndLabel) {
  const BoxCase& c = GetParam();
  CaptureBox box = capture_box(10, 20, c.w, c.h);
  EXPECT_DOUBLE_EQ(box.x, 10);
  EXPECT_DOUBLE_EQ(box.y, 20);
  EXPECT_DOUBLE_EQ(box.width, c.w);  // the clip keeps the reported size
  EXPECT_DOUBLE_EQ(box.height, c.h);
  EXPECT_NEAR(box.scale, c.scale, 1e-12);
  EXPECT_EQ(size_label(box), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureBoxes,
    ::testing::Values(BoxCase{3200, 400, 0.5, "3200\xc3\x97" "400 CSS px"},
                      BoxCase{3000, 400, 1600.0 / 3000, "3000\xc3\x97" "400 CSS px"},
                      BoxCase{1440, 7000, 2560.0 / 7000, "1440\xc3\x97" "7000 CSS px"},
                      BoxCase{200, 100, 1, "200\xc3\x97" "100 CSS px"},
                      BoxCase{0.4, 0.4, 1, "0\xc3\x97" "0 CSS px"},
                      BoxCase{1439.5, 900, 1, "1440\xc3\x97" "900 CSS px"},
                      BoxCase{1440.4, 2.5, 1, "1440\xc3\x97" "3 CSS px"},
                      BoxCase{1440.5, 899.49, 1, "1441\xc3\x97" "899 CSS px"},
                      BoxCase{1600, 2560, 1, "1600\xc3\x97" "2560 CSS px"},
                      BoxCase{8000, 3000, 0.2, "8000\xc3\x97" "3000 CSS px"}));

TEST(CaptureParams, MembersInWireOrder) {
  EXPECT_EQ(json::compact(capture_params(std::nullopt)), R"({"format":"jpeg","quality":82})");
  EXPECT_EQ(json::compact(capture_params(capture_box(0, 12.5, 3200, 400))),
            R"({"format":"jpeg","quality":82,"captureBeyondViewport":true,)"
            R"("clip":{"x":0.0,"y":12.5,"width":3200.0,"height":400.0,"scale":0.5}})");
}

TEST(PageScripts, SelectorTravelsAsAJsonStringLiteral) {
  EXPECT_EQ(element_box_script(R"(a[title="x\"y"] \\ é)"),
            R"((() => { const e = document.querySelector("a[title=\"x\\\"y\"] \\\\ é"); if (!e) )"
            R"(return null; e.scrollIntoView({block:'center'}); const r = e.getBoundingClientRect(); )"
            R"(return {x: r.x + scrollX, y: r.y + scrollY, w: r.width, h: r.height}; })())");
}

TEST(PageScripts, InspectScriptIsAnAsyncBody) {
  // The line break keeps a trailing line comment from swallowing what closes the body.
  EXPECT_TRUE(inspect_expression("return 1 // done").starts_with("(async () => { let v; try { v = await (async () => { return 1 // done \n})(); }"));
  EXPECT_TRUE(inspect_expression("").starts_with("(async () => { let v; try { v = await (async () => {  \n})(); }"));
}

// A thrown text the page cut comes back as the error the whole text would have been; others stay.
TEST(PageScripts, ACutThrownTextIsNamedWithItsWholeSize) {
  const std::string begins = "Error: " + std::string(4096, 'e');
  const Error cut("the page script failed", {"Error: \x01morvane-cut:12582919:" + begins});
  const std::string whole = error_text(Error("the page script failed", {begins}));
  const std::string prefix = whole.substr(0, whole.size() - begins.size());
  EXPECT_EQ(error_text(restore_cut_error(cut)),
            oversized_error_text(prefix.size() + 12582919, prefix + begins));
  EXPECT_TRUE(error_text(restore_cut_error(cut)).starts_with("the error is 12.0 MiB of text, more than the 1.0 MiB"));
  // A value the page measured as too large: the answer's own refusal, with the size the page found.
  const Error big("the page script failed", {"Error: \x01morvane-big:31457282"});
  EXPECT_EQ(error_text(restore_cut_error(big)),
            "the script's result is 30.0 MiB of JSON, more than the 1.0 MiB a tool result may hold; return only "
            "the values you need (a count, a slice, the fields that matter)");
  for (const std::string& other : {std::string("Error: plain"), std::string("Error: \x01morvane-cut:"),
                                   std::string("Error: \x01morvane-cut:12x:e"), std::string("Error: \x01morvane-big:"),
                                   std::string("Error: \x01morvane-big:12 more")}) {
    const Error e("the page script failed", {other});
    EXPECT_EQ(error_text(restore_cut_error(e)), error_text(e)) << other;
  }
}

// A whole answer stays within its bound: items are kept in order while they fit, and one note
// names what was left out; an answer within the bound is unchanged.
TEST(ToolAnswers, TheWholeAnswerIsBounded) {
  Json big = Json::array();
  for (int i = 0; i < 20; ++i) big.push_back(text_item(std::string(std::size_t{1} << 20, 'a' + i)));
  Json bounded = bounded_content(big);
  ASSERT_EQ(bounded.size(), 8u);  // seven items of 1 MiB and the note
  EXPECT_LE(json::compact(bounded).size(), kMaxToolAnswerBytes);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bounded[i], big[i]);
  EXPECT_EQ(bounded[7]["text"],
            "Morvane left out the last 13 of the answer's 20 items (13.0 MiB): the whole answer would "
            "have taken more than the 8.0 MiB an answer may take.");
  Json small = Json::array({text_item("a"), text_item("b")});
  EXPECT_EQ(bounded_content(small), small);
}

}  // namespace
