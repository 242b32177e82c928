// The theme record and the design-system generator. A `Theme` is the short list of decisions (a
// name and a character, a light or dark band, four colours, three font families, spacing,
// corners, type scale and headings) from which `write_design_system` derives a whole system:
// `theme.json`, `tokens.css`, `components.css`, `DESIGN.md` and the overview page `index.html`.
//
// Face header of the `systems` room for design systems. The text builders are pure; only
// `write_design_system` touches files. Nothing is kept between calls; any thread may call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::systems {

// The seventeen fields, in their fixed order (the order of the array form and of theme.json).
struct Theme {
  std::string name = "Untitled";
  std::string character;
  // Exactly "dark" is the dark band; every other text is light.
  std::string band = "light";
  std::string bg = "#f6f4ef";
  std::string text = "#1d1b18";
  std::string accent = "#c4532d";
  std::string accent2 = "#3d6b5a";
  std::string heading_font = "Fraunces";
  std::string body_font = "Inter";
  std::string mono_font = "JetBrains Mono";
  // Web-font family requests of the Google Fonts CSS API, version 2 ("Family:axes@ranges").
  std::vector<std::string> google_fonts;
  double density = 1.0;
  double radius = 10.0;
  double scale = 1.333;
  std::uint32_t heading_weight = 600;
  double heading_tracking = -0.02;
  bool uppercase_labels = true;

  bool dark() const { return band == "dark"; }
};

// Reads the tool's arguments: an object by key (unknown keys skipped), an array by position (at
// most seventeen elements); missing fields take their defaults. Throws Error with one of the
// reader's texts: "invalid type: <value>, expected <what>", "invalid value: <value>, expected
// u32", "invalid length <n>, expected fewer elements in array".
Theme theme_from_json(const Json& value);

// theme.json: all seventeen keys in order, pretty-printed with two spaces, ending in a line feed.
std::string theme_json_text(const Theme& theme);

// The generated texts, each ending in a line feed.
std::string tokens_css(const Theme& theme);
std::string components_css(const Theme& theme);
std::string design_md(const Theme& theme);
std::string overview_html(const Theme& theme);

// Creates the folder (with its parents) and writes the five files into it, in order, beneath one
// handle on it, replacing files of those names (a link at a name is replaced, never written
// through); answers their names. Throws the file system's Error: the folder that
// can't be made (nothing written), or the first file that can't be written (the files before it
// stay written).
std::vector<std::string> write_design_system(const std::filesystem::path& folder,
                                             const Theme& theme);

}  // namespace morvane::systems
