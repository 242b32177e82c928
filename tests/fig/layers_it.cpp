// The layer document's rules that the golden file can't show on its own: empty and missing node
// lists, the nesting and expansion caps, the colour summary's order and cap, and the paints.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fig/fig.hpp"
#include "fig_support.hpp"

namespace morvane::fig {
namespace {

// Takes the whole path from JSON through node, the kiwi encoding and a compressed canvas. Each
// call starts a process, so tests put many cases into one document rather than decoding one
// document per case.
Json decode(const Json& message) {
  return decode_fig_canvas(test::fig::canvas_from(test::fig::encode(message)), "t.fig");
}

// Without a name the member is absent, not empty, which is what the unnamed page in the last test
// depends on.
Json node(unsigned session, unsigned local, const char* type, const char* name = nullptr) {
  Json n = {{"guid", {{"sessionID", session}, {"localID", local}}}, {"type", type}};
  if (name) n["name"] = name;
  return n;
}

// Works on its own copy of the node and returns it. The parent is named by its guid.
Json child_of(Json n, unsigned session, unsigned local, const std::string& position = "a") {
  n["parentIndex"] = {{"guid", {{"sessionID", session}, {"localID", local}}}, {"position", position}};
  return n;
}

Json solid(double r, double g, double b, double a = 1.0) {
  return {{"type", "SOLID"}, {"color", {{"r", r}, {"g", g}, {"b", b}, {"a", a}}}};
}

TEST(FigLayers, AnEmptyNodeListGivesAnEmptyDocument) {
  // Compares the full text, so the order of the members and the empty lists are fixed as well as
  // the values.
  Json doc = decode({{"nodeChanges", Json::array()}});
  EXPECT_EQ(json::pretty(doc), R"({
  "file": "t.fig",
  "about": "Decoded from a Figma .fig file by Morvane. x/y are relative to the parent; sizes in px; fills are hex colors or images (see the assets folder).",
  "colors": [],
  "fonts": [],
  "pages": []
})");
}

TEST(FigLayers, ALayerAtDepthFourteenListsItsChildrenAsACount) {
  Json changes = Json::array({node(0, 1, "CANVAS", "Deep")});
  // Builds a chain of 15 frames: local id 2 hangs from the page, and each later one from the id
  // before it. With the page at depth 0, frame i sits at depth i - 1, so frame 15 is at depth 14
  // and frame 16 is its only child.
  for (unsigned i = 2; i <= 16; ++i) changes.push_back(child_of(node(1, i, "FRAME"), i == 2 ? 0 : 1, i == 2 ? 1 : i - 1));
  // Three more layers below the deepest frame show that the count covers direct children only: it
  // stays 1, not 4.
  for (unsigned i = 0; i < 3; ++i) changes.push_back(child_of(node(2, i, "RECTANGLE"), 1, 16));
  Json doc = decode({{"nodeChanges", changes}});
  const Json* layer = &doc["pages"][0];
  for (int depth = 0; depth < 14; ++depth) {
    ASSERT_TRUE(layer->at("children").is_array()) << depth;
    layer = &layer->at("children").at(0);
  }
  EXPECT_EQ(layer->at("children"), "1 more layers");  // the frame at depth 14
}

TEST(FigLayers, OnceFiveThousandLayersAreBuiltTheRestListTheirChildrenAsACount) {
  Json changes = Json::array({node(0, 1, "CANVAS", "Wide")});
  // All the frames share position "a", and the checks below index them in the order of creation,
  // so equal positions must not shuffle them.
  for (unsigned i = 1; i <= 2600; ++i) {
    changes.push_back(child_of(node(1, i, "FRAME"), 0, 1, "a"));
    changes.push_back(child_of(node(2, i, "RECTANGLE"), 1, i));
  }
  Json doc = decode({{"nodeChanges", changes}});
  const Json& frames = doc["pages"][0]["children"];
  ASSERT_EQ(frames.size(), 2600u);
  // The page is layer 1; frame k is layer 2k and its child 2k+1, so frame 2500 is the last one
  // built while the count is at most 5000.
  EXPECT_TRUE(frames[2499]["children"].is_array());
  // The page and 2500 expanded frames make 5001 layers, so the next frame is past the limit. It is
  // still listed, as the size of 2600 shows, but its child is only counted.
  EXPECT_EQ(frames[2500]["children"], "1 more layers");
  EXPECT_EQ(frames[2599]["children"], "1 more layers");
}

TEST(FigLayers, ColoursAreCountedAndTheFortyMostUsedKept) {
  Json changes = Json::array({node(0, 1, "CANVAS")});
  // 45 colours used once, one used three times (two fills and a stroke), one twice.
  for (unsigned i = 0; i < 45; ++i) {
    // Dividing by 255 makes the red byte equal to i, so each of the 45 colours is distinct and
    // their text sorts in the order of i.
    Json n = child_of(node(1, i, "RECTANGLE"), 0, 1);
    n["fillPaints"] = Json::array({solid(i / 255.0, 0, 0)});
    changes.push_back(n);
  }
  Json a = child_of(node(2, 1, "RECTANGLE"), 0, 1);
  // Alpha 0.5 gives 127.5, rounded to 128, hence the suffix 80 in "#0000ff80".
  a["fillPaints"] = Json::array({solid(1, 1, 1), solid(0, 0, 1, 0.5)});
  a["strokePaints"] = Json::array({solid(1, 1, 1)});
  Json b = child_of(node(2, 2, "RECTANGLE"), 0, 1);
  b["fillPaints"] = Json::array({solid(1, 1, 1), solid(0, 0, 1, 0.5)});
  changes.push_back(a);
  changes.push_back(b);
  Json colors = decode({{"nodeChanges", changes}})["colors"];
  // There are 47 distinct colours, so 7 of those used once are dropped.
  ASSERT_EQ(colors.size(), 40u);
  EXPECT_EQ(colors[0], Json({{"color", "#ffffff"}, {"uses", 3}}));
  EXPECT_EQ(colors[1], Json({{"color", "#0000ff80"}, {"uses", 2}}));
  EXPECT_EQ(colors[2], Json({{"color", "#000000"}, {"uses", 1}}));  // then ascending text
  EXPECT_EQ(colors[3], Json({{"color", "#010000"}, {"uses", 1}}));
  // After the two colours used more than once, 38 places remain for red 0 to 37, and 37 is hex 25.
  EXPECT_EQ(colors[39], Json({{"color", "#250000"}, {"uses", 1}}));
}

TEST(FigLayers, PaintsBecomeHexColoursImagesAndGradients) {
  // Channels are clamped and then rounded, so 0.5, 1.2 and -0.1 give 80, ff and 00. Alpha 0.9985
  // also rounds to ff but keeps its suffix, while 0.999 counts as opaque and loses it. An image's
  // hash bytes 10 and 255 become "0aff"; an empty hash gives empty text, and a missing one gives
  // null inside an image entry that is still kept.
  struct Case {
    Json paint;
    Json value;  // null: left out
  } cases[] = {
      {solid(0.5, 1.2, -0.1), "#80ff00"},
      {solid(0, 0, 0, 0.5), "#00000080"},
      {solid(0, 0, 0, 0.9985), "#000000ff"},
      {solid(0, 0, 0, 0.999), "#000000"},
      {solid(0, 0, 0, -3), "#00000000"},
      {{{"type", "SOLID"}, {"color", {{"r", 1}, {"g", 1}}}}, nullptr},
      {{{"type", "SOLID"}}, nullptr},
      {{{"type", "SOLID"}, {"visible", false}, {"color", {{"r", 1}, {"g", 1}, {"b", 1}}}}, nullptr},
      {{{"type", "SOLID"}, {"visible", true}, {"color", {{"r", 1}, {"g", 1}, {"b", 1}}}}, "#ffffff"},
      {{{"type", "IMAGE"}, {"image", {{"hash", {10, 255}}}}}, {{"image", "0aff"}}},
      {{{"type", "IMAGE"}, {"image", {{"hash", Json::array()}}}}, {{"image", ""}}},
      {{{"type", "IMAGE"}, {"image", {{"name", "x"}}}}, {{"image", nullptr}}},
      {{{"type", "IMAGE"}}, {{"image", nullptr}}},
      {{{"type", "GRADIENT"}}, "gradient"},
      {{{"type", "GRADIENT_LINEAR"}}, "gradient_linear"},
      {{{"type", "EMOJI"}}, nullptr},
      {{{"color", {{"r", 1}, {"g", 1}, {"b", 1}}}}, nullptr},
  };
  Json changes = Json::array({node(0, 1, "CANVAS")});
  for (unsigned i = 0; i < std::size(cases); ++i) {
    // The positions run from "A" upward, so the siblings come out in the order of the cases and
    // layers[i] belongs to cases[i].
    Json n = child_of(node(1, i, "RECTANGLE"), 0, 1, std::string(1, static_cast<char>('A' + i)));
    n["fillPaints"] = Json::array({cases[i].paint});
    changes.push_back(n);
  }
  Json layers = decode({{"nodeChanges", changes}})["pages"][0]["children"];
  ASSERT_EQ(layers.size(), std::size(cases));
  for (unsigned i = 0; i < std::size(cases); ++i) {
    // A layer whose only paint is left out has no "fill" member at all, rather than an empty list.
    if (cases[i].value.is_null())
      EXPECT_FALSE(layers[i].contains("fill")) << cases[i].paint.dump();
    else
      EXPECT_EQ(layers[i]["fill"], Json::array({cases[i].value})) << cases[i].paint.dump();
  }
}

TEST(FigLayers, NodesWithoutACompleteGuidAndPagesNamedInternalOnlyAreLeftOut) {
  // Its guid has a session but no local id, so the node is dropped although it is a named canvas.
  Json no_local = {{"guid", {{"sessionID", 5}}}, {"type", "CANVAS"}, {"name", "No id"}};
  Json doc = decode({{"nodeChanges",
                      {node(0, 1, "CANVAS", "Internal Only Canvas"), no_local, node(0, 2, "CANVAS"),
                       child_of(node(9, 9, "CANVAS", "Nested page"), 0, 2)}}});
  // Of the four canvases, the internal one and the one without a full guid go. The nested one
  // appears twice: as a child of the unnamed page and as a page of its own.
  ASSERT_EQ(doc["pages"].size(), 2u);
  EXPECT_FALSE(doc["pages"][0].contains("name"));
  EXPECT_EQ(doc["pages"][0]["children"][0]["name"], "Nested page");
  EXPECT_EQ(doc["pages"][1]["name"], "Nested page");  // a page wherever it sits
}

}  // namespace
}  // namespace morvane::fig
