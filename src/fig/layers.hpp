// The layer document of a decoded Figma message: pages and their layers with sizes, positions,
// paints, texts, fonts and auto-layout, plus the colours and fonts used. Private to the room: the
// canvas decoding calls it, tests and the fuzz target reach it through decode_fig_canvas.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "fig/kiwi.hpp"

namespace morvane::fig {

// The caps of one document.
inline constexpr std::size_t kMaxNodeChanges = 20000;
inline constexpr std::size_t kMaxExpandedLayers = 5000;
inline constexpr std::size_t kMaxLayerDepth = 14;
inline constexpr std::size_t kMaxColors = 40;

using ColorCounts = std::map<std::string, std::uint64_t>;

// The values of a node's `fillPaints` or `strokePaints` (absent or not an array: none): a solid
// colour as "#rrggbb" or "#rrggbbaa" (counted in `colors`), an image as {"image": hash or null},
// a gradient as its type name in lower case; other paints and hidden ones are left out.
Json paint_values(const kiwi::Value& paints, ColorCounts& colors);

// Builds the document from the decoded message. Throws Error "no layers in the Figma file" when
// the message has no `nodeChanges` array.
Json layer_document(const kiwi::Value& message, std::string_view file_name);

}  // namespace morvane::fig
