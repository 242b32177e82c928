// Art directions: the built-in catalogue of visual starting points (directions.json: references,
// type genres with their web fonts, palettes, layouts, materials and animated moments) and the
// short brief drawn from it for a design that has nothing else to follow. Each project gets three
// directions, A, B and C, picked by hashing its id, so one project always gets the same three.
//
// Face header of the art directions. The catalogue is parsed once per process, on first use,
// and never changes afterwards: any thread may call any function here without a lock. Nothing
// here throws; a catalogue that does not parse is a defect of the build and stops the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::context {

// A type genre, described in words, and the web-font families that can carry it.
struct TypeGenre {
  std::string genre;
  std::vector<std::string> candidates;
};

// The catalogue, entries in their built-in order.
struct Catalog {
  std::vector<std::string> reference;
  std::vector<TypeGenre> type;
  std::vector<std::string> color;
  std::vector<std::string> layout;
  std::vector<std::string> material;
  std::vector<std::string> moment;
};

// The shared catalogue. The first call parses the built-in text (concurrent first callers wait
// for that one parse); a text that doesn't parse stops the process with "directions.json is
// valid" and the parser's reason.
const Catalog& directions_catalog();

// 32-bit FNV-1a of the bytes.
std::uint32_t fnv1a(std::string_view bytes);

// The position in a category's list (`count` entries) for a direction: the hash of
// "<project id>:<category>" plus `pick` times a third of the list (at least 1), modulo `count`.
std::size_t pick_catalog_entry(std::string_view project_id, std::string_view category,
                               std::size_t count, std::size_t pick);

// The markdown brief for the project: an opening, directions A, B and C, and, when `recent_fonts`
// is not empty, the fonts the user's recent projects already used. Begins with a line feed.
std::string write_art_direction(std::string_view project_id,
                                const std::vector<std::string>& recent_fonts);

// The most font families the art direction names: enough to steer away from the user's habits.
inline constexpr std::size_t kMaxFontFamilies = 40;

// The font families named by "family=" in the .html files directly in `folder` (web-font
// stylesheet links and the like), each once, in order of first appearance, at most `limit` of
// them. Only regular files of at most 64 MiB are read, never through a link, and of each only its
// head (up to the body's start tag), read in pieces and no further once `limit` names are found.
// Never fails: what can't be read gives fewer names.
std::vector<std::string> page_font_families(const std::filesystem::path& folder,
                                            std::size_t limit = kMaxFontFamilies);

}  // namespace morvane::context
