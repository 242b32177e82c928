// The theme record's reader and its JSON form. The reader's texts follow the JSON reader's own
// wording for a value of the wrong kind ("invalid type: null, expected a string").
#include <array>
#include <limits>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "systems/design_system.hpp"

namespace morvane::systems {

namespace {

// The order is a contract: the position here is the index that set_field switches on and the
// position in the array form. Adding or moving a name means changing set_field, Theme and
// theme_json_text with it.
constexpr std::array<std::string_view, 17> kFields = {
    "name",         "character",   "band",         "bg",
    "text",         "accent",      "accent2",      "heading_font",
    "body_font",    "mono_font",   "google_fonts", "density",
    "radius",       "scale",       "heading_weight", "heading_tracking",
    "uppercase_labels"};

// Being noreturn lets read_weight and theme_from_json end on a call to it without a return
// statement.
[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  throw Error("invalid type: " + json::describe(v) + ", expected " + std::string(expected));
}

std::string read_text(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

// Whole numbers pass too, so 1 reads as 1.0, while the text "1.0" is refused.
double read_real(const Json& v) {
  if (!v.is_number()) invalid_type(v, "f64");
  return v.get<double>();
}

// Accepts 0 to 4294967295. 4294967296 and -1 have the right kind but the wrong range, so they give
// "invalid value"; 600.5 is neither kind of integer and falls through to "invalid type".
std::uint32_t read_weight(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      throw Error("invalid value: " + json::describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    // A signed integer that is not unsigned is negative.
    throw Error("invalid value: " + json::describe(v) + ", expected u32");
  }
  invalid_type(v, "u32");
}

// One element that isn't a string refuses the whole list.
std::vector<std::string> read_fonts(const Json& v) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<std::string> out;
  for (const Json& e : v) out.push_back(read_text(e));
  return out;
}

// Sets field number `index` (0-based, table order) from a value of its kind.
void set_field(Theme& t, std::size_t index, const Json& v) {
  // Both callers keep the index below kFields.size(), so no default case is needed. A reader that
  // throws leaves the field as it was.
  switch (index) {
    case 0: t.name = read_text(v); break;
    case 1: t.character = read_text(v); break;
    case 2: t.band = read_text(v); break;
    case 3: t.bg = read_text(v); break;
    case 4: t.text = read_text(v); break;
    case 5: t.accent = read_text(v); break;
    case 6: t.accent2 = read_text(v); break;
    case 7: t.heading_font = read_text(v); break;
    case 8: t.body_font = read_text(v); break;
    case 9: t.mono_font = read_text(v); break;
    case 10: t.google_fonts = read_fonts(v); break;
    case 11: t.density = read_real(v); break;
    case 12: t.radius = read_real(v); break;
    case 13: t.scale = read_real(v); break;
    case 14: t.heading_weight = read_weight(v); break;
    case 15: t.heading_tracking = read_real(v); break;
    case 16:
      if (!v.is_boolean()) invalid_type(v, "a boolean");
      t.uppercase_labels = v.get<bool>();
      break;
  }
}

}  // namespace

// Starts from a Theme with its defaults, so a field that isn't mentioned keeps them. A field given
// as null is not missing: its reader refuses it.
Theme theme_from_json(const Json& value) {
  Theme theme;
  if (value.is_object()) {
    // Read with its repeats kept (the generating tool reads its line so), a field met twice is refused.
    std::array<bool, kFields.size()> seen{};
    // Walks the entries instead of looking up each name, since a lookup could not show a repeated
    // key. An unknown key matches no name and passes without effect.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (it.key() != kFields[i]) continue;
        // Tested before set_field, so a repeat is refused whatever its value is.
        if (seen[i]) throw Error("duplicate field `" + it.key() + "`");
        seen[i] = true;
        set_field(theme, i, *it);
      }
    }
    return theme;
  }
  if (value.is_array()) {
    // Checked before any element is read: eighteen elements give "invalid length 18" even if the
    // first is of the wrong kind. Shorter arrays fill the leading fields only.
    if (value.size() > kFields.size()) {
      throw Error("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < value.size(); ++i) set_field(theme, i, value[i]);
    return theme;
  }
  invalid_type(value, "struct Theme");
}

// The keys must be spelled as in kFields, or theme_from_json would skip them as unknown when it
// reads this text back.
std::string theme_json_text(const Theme& t) {
  Json out = Json::object();
  out["name"] = t.name;
  out["character"] = t.character;
  out["band"] = t.band;
  out["bg"] = t.bg;
  out["text"] = t.text;
  out["accent"] = t.accent;
  out["accent2"] = t.accent2;
  out["heading_font"] = t.heading_font;
  out["body_font"] = t.body_font;
  out["mono_font"] = t.mono_font;
  out["google_fonts"] = t.google_fonts;
  out["density"] = t.density;
  out["radius"] = t.radius;
  out["scale"] = t.scale;
  out["heading_weight"] = t.heading_weight;
  out["heading_tracking"] = t.heading_tracking;
  out["uppercase_labels"] = t.uppercase_labels;
  return json::pretty(out) + "\n";
}

}  // namespace morvane::systems
