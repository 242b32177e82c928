/*
 * Turns the flat list of node changes in a decoded message into nested JSON pages. A first pass
 * makes one layer for each node it keeps, records the node's parent and sort key, and gathers
 * colour counts and font names on the way. Only then are the lists of children built and sorted,
 * because a node may come before its parent in the message. Last, the tree under each page is
 * copied out recursively from the maps in Builder, with one count of built layers shared by all
 * pages. Lookups on an absent value give none, so they are chained freely and only the final kind
 * is tested.
 */
#include "fig/layers.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::fig {

namespace {

using kiwi::Kind;
using kiwi::Value;

constexpr const char* kAbout =
    "Decoded from a Figma .fig file by Morvane. x/y are relative to the parent; sizes in px; "
    "fills are hex colors or images (see the assets folder).";

// One decimal place, halves away from zero; null when not finite.
Json rounded(double v) {
  // 12.34 becomes 123.4, then 123, then 12.3; -0.25 becomes -0.3. The test is made on the result,
  // so it also catches a finite value whose product with 10 overflows.
  double r = std::round(v * 10.0) / 10.0;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

// The kind must be tested before text() is called, since text() reads the union as a pointer
// whatever the kind is.
std::string enum_name(const Value& v) {
  return v.kind() == Kind::enumeration ? std::string(v.text()) : std::string();
}

std::string text_or_empty(const Value& v) {
  return v.kind() == Kind::string ? std::string(v.text()) : std::string();
}

// A channel 0..1 as 0..255: clamped first, then scaled and rounded (NaN counts as 0).
unsigned channel(double v) {
  // Written as a negated comparison because every comparison with NaN is false; casting NaN to
  // unsigned would be undefined.
  if (!(v > 0.0)) return 0;
  if (v > 1.0) v = 1.0;
  return static_cast<unsigned>(std::round(v * 255.0));
}

void hex2(std::string& out, unsigned byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[(byte >> 4) & 15]);
  out.push_back(kDigits[byte & 15]);
}

std::optional<Json> paint_value(const Value& paint, ColorCounts& colors) {
  Value visible = paint.get("visible");
  // An absent flag means visible. A flag that is present must be a boolean true, so one of another
  // kind hides the paint.
  if (visible && !(visible.kind() == Kind::boolean && visible.boolean())) return std::nullopt;
  Value type = paint.get("type");
  if (type.kind() != Kind::enumeration || type.text().empty()) return std::nullopt;
  std::string_view name = type.text();

  if (name == "SOLID") {
    Value color = paint.get("color");
    Value r = color.get("r"), g = color.get("g"), b = color.get("b");
    // A missing colour object also ends here, since its channels then read as none.
    if (!r.is_numeric() || !g.is_numeric() || !b.is_numeric()) return std::nullopt;
    std::string text = "#";
    hex2(text, channel(r.number()));
    hex2(text, channel(g.number()));
    hex2(text, channel(b.number()));
    Value a = color.get("a");
    // Alpha is added only below 0.999, so nearly opaque colours share the six-digit form. 0.5
    // gives 127.5, rounded to 128, so "80" is appended; a negative alpha gives "00".
    if (a.is_numeric() && a.number() < 0.999) {
      double alpha = std::round(a.number() * 255.0);
      hex2(text, alpha > 0.0 ? static_cast<unsigned>(std::min(alpha, 255.0)) : 0u);
    }
    // The key includes any alpha digits, so one colour at two opacities is counted as two entries.
    ++colors[text];
    return Json(text);
  }
  if (name == "IMAGE") {
    Value image = paint.get("image");
    Value hash = image.get("hash");
    Json value = nullptr;
    // An element that is not a byte is written as "00", which keeps two digits per element. An
    // empty array gives an empty string, while a missing hash stays null.
    if (hash.is_array()) {
      std::string text;
      text.reserve(hash.size() * 2);
      for (std::size_t i = 0; i < hash.size(); ++i) {
        Value e = hash[i];
        hex2(text, e.kind() == Kind::byte ? e.byte() : 0u);
      }
      value = text;
    }
    return Json{{"image", std::move(value)}};
  }
  if (name.size() >= 8 && name.substr(0, 8) == "GRADIENT") return Json(text::ascii_lower(name));
  return std::nullopt;
}

// A node between the two passes: its layer has no children yet, the parent is the guid text of
// another node or unset, and position orders it among its siblings.
struct FigNode {
  Json layer;
  std::optional<std::string> parent;
  std::string position;
};

// "sessionID:localID", each 0 when present but not an unsigned integer; nothing unless both are
// present.
std::optional<std::string> guid_text(const Value& guid) {
  Value s = guid.get("sessionID"), l = guid.get("localID");
  if (!s || !l) return std::nullopt;
  auto part = [](const Value& v) {
    return v.kind() == Kind::uint32 ? std::to_string(v.uint32()) : std::string("0");
  };
  return part(s) + ":" + part(l);
}

// Both maps are keyed by guid text. A key in children may name a parent that has no entry in
// nodes; the guids inside the lists do have one.
struct Builder {
  std::unordered_map<std::string, FigNode> nodes;
  std::unordered_map<std::string, std::vector<std::string>> children;
  std::size_t built = 0;

  // Returns a copy of the layer with its children nested in it. A page has depth 0, and a layer at
  // depth kMaxLayerDepth gets a text such as "3 more layers" in place of the array. The depth cap
  // also ends the recursion if parent references form a loop.
  Json build_layer(const std::string& guid, std::size_t depth) {
    ++built;
    const FigNode& node = nodes.at(guid);
    Json layer = node.layer;
    auto list = children.find(guid);
    if (list != children.end()) {
      // The count is tested once per list, so a list begun under the cap is finished, but its
      // later layers may show only a number of children.
      if (depth < kMaxLayerDepth && built <= kMaxExpandedLayers) {
        Json kids = Json::array();
        for (const auto& child : list->second) kids.push_back(build_layer(child, depth + 1));
        layer["children"] = std::move(kids);
      } else {
        layer["children"] = std::to_string(list->second.size()) + " more layers";
      }
    }
    return layer;
  }
};

}  // namespace

Json paint_values(const kiwi::Value& paints, ColorCounts& colors) {
  Json out = Json::array();
  if (!paints.is_array()) return out;
  for (std::size_t i = 0; i < paints.size(); ++i)
    if (auto v = paint_value(paints[i], colors)) out.push_back(std::move(*v));
  return out;
}

Json layer_document(const kiwi::Value& message, std::string_view file_name) {
  Value changes = message.get("nodeChanges");
  if (!changes.is_array()) throw Error("no layers in the Figma file");

  Builder b;
  std::vector<std::string> order;
  ColorCounts colors;
  std::set<std::string> fonts;

  // Changes past the cap are not read, so a child whose parent lies beyond it is not reached
  // through that parent.
  std::size_t count = std::min(changes.size(), kMaxNodeChanges);
  for (std::size_t i = 0; i < count; ++i) {
    Value nc = changes[i];
    auto guid = guid_text(nc.get("guid"));
    if (!guid) continue;
    std::string type = enum_name(nc.get("type"));
    Value visible = nc.get("visible");
    // A hidden node gets no entry, so its visible descendants are not reached through it, though
    // their paints and fonts are still counted in this pass.
    if (visible && !(visible.kind() == Kind::boolean && visible.boolean())) continue;

    Json layer = Json::object();
    // Set even when empty, because the search for pages reads it with at(), which throws on a
    // missing key.
    layer["type"] = type;
    if (Value name = nc.get("name")) layer["name"] = text_or_empty(name);
    Value size = nc.get("size");
    Value sx = size.get("x"), sy = size.get("y");
    if (sx.is_numeric() && sy.is_numeric()) {
      layer["w"] = rounded(sx.number());
      layer["h"] = rounded(sy.number());
    }
    Value transform = nc.get("transform");
    // Only the translation part of the matrix is used; rotation and scale are not carried over.
    Value tx = transform.get("m02"), ty = transform.get("m12");
    if (tx.is_numeric() && ty.is_numeric()) {
      layer["x"] = rounded(tx.number());
      layer["y"] = rounded(ty.number());
    }
    Json fill = paint_values(nc.get("fillPaints"), colors);
    if (!fill.empty()) layer["fill"] = std::move(fill);
    Json stroke = paint_values(nc.get("strokePaints"), colors);
    bool has_stroke = !stroke.empty();
    if (has_stroke) layer["stroke"] = std::move(stroke);
    Value weight = nc.get("strokeWeight");
    // The weight is written only when at least one stroke paint was kept.
    if (has_stroke && weight.is_numeric()) layer["strokeWeight"] = rounded(weight.number());
    Value radius = nc.get("cornerRadius");
    if (radius.is_numeric() && radius.number() > 0.0) layer["radius"] = rounded(radius.number());
    Value opacity = nc.get("opacity");
    // Values from 0.999 up count as opaque and are omitted. The rest keep one decimal, so 0.25 is
    // written as 0.3.
    if (opacity.is_numeric() && opacity.number() < 0.999) layer["opacity"] = rounded(opacity.number());
    if (Value characters = nc.get("textData").get("characters"))
      layer["text"] = text_or_empty(characters);
    Value font_name = nc.get("fontName");
    Value family = font_name.get("family");
    if (family.kind() == Kind::string && !family.text().empty()) {
      // With no style the joined text ends in a space, which the trim removes.
      std::string font = text::trim_white_space(std::string(family.text()) + " " +
                                                text_or_empty(font_name.get("style")));
      fonts.insert(font);
      layer["font"] = std::move(font);
    }
    Value font_size = nc.get("fontSize");
    if (font_size.is_numeric()) layer["fontSize"] = rounded(font_size.number());
    Value stack = nc.get("stackMode");
    // An absent mode is not an enumeration and is skipped like "NONE"; the gap is written only
    // together with a layout.
    if (stack.kind() == Kind::enumeration && stack.text() != "NONE") {
      layer["autoLayout"] = text::ascii_lower(stack.text());
      Value gap = nc.get("stackSpacing");
      if (gap.is_numeric()) layer["gap"] = rounded(gap.number());
    }

    FigNode node;
    node.layer = std::move(layer);
    Value parent_index = nc.get("parentIndex");
    node.parent = guid_text(parent_index.get("guid"));
    node.position = text_or_empty(parent_index.get("position"));
    b.nodes.insert_or_assign(*guid, std::move(node));
    order.push_back(std::move(*guid));
  }

  // The lookup cannot fail, since a guid enters order only after its node is stored.
  for (const auto& guid : order) {
    const FigNode& node = b.nodes.at(guid);
    if (node.parent) b.children[*node.parent].push_back(guid);
  }
  for (auto& [parent, list] : b.children) {
    if (list.size() < 2) continue;
    // Positions compare as plain strings, so "a", "ab", "b" is their order. Equal positions keep
    // the order of the message because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [&](const std::string& x, const std::string& y) {
      return b.nodes.at(x).position < b.nodes.at(y).position;
    });
  }

  Json pages = Json::array();
  for (const auto& guid : order) {
    const Json& layer = b.nodes.at(guid).layer;
    if (layer.at("type") != "CANVAS") continue;
    auto name = layer.find("name");
    if (name != layer.end() && *name == "Internal Only Canvas") continue;
    // The count of built layers is not reset between pages, so after a large page a later one may
    // show only its number of children.
    pages.push_back(b.build_layer(guid, 0));
  }

  std::vector<std::pair<std::string, std::uint64_t>> by_use(colors.begin(), colors.end());
  // The map yields colours in text order and the sort is stable, so ties stay in that order:
  // #000000 used 3 times, #0000ff 3 and #ff0000 5 come out as #ff0000, #000000, #0000ff. Cutting
  // the list must follow the sort, so that the least used colours are dropped.
  std::stable_sort(by_use.begin(), by_use.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  if (by_use.size() > kMaxColors) by_use.resize(kMaxColors);
  Json color_list = Json::array();
  for (const auto& [color, uses] : by_use) color_list.push_back(Json{{"color", color}, {"uses", uses}});

  Json font_list = Json::array();
  for (const auto& f : fonts) font_list.push_back(f);

  Json doc = Json::object();
  doc["file"] = std::string(file_name);
  doc["about"] = kAbout;
  doc["colors"] = std::move(color_list);
  doc["fonts"] = std::move(font_list);
  doc["pages"] = std::move(pages);
  return doc;
}

}  // namespace morvane::fig
