// The YAML subset that voice folders, their markdown front matter and the built-in writing rules
// are written in: block maps and lists by indentation, block text (| and >), flow lists and maps,
// quoted and plain scalars, comments. Reading never fails: what the subset doesn't understand is
// skipped or kept as a plain string, and a map keeps its keys in the order they first appear.
// Nesting deeper than kMaxYamlDepth levels reads as null. Nothing writes this subset.
//
// Face header of the `systems` room for the YAML subset. Pure functions; any thread.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::systems {

inline constexpr int kMaxYamlDepth = 64;
// The most a voice file (YAML or markdown) is read: a teammate's file in a shared project may be
// anything, a link or a huge file among them.
inline constexpr std::size_t kMaxVoiceFileBytes = std::size_t{8} << 20;

// Null for a text without content lines, otherwise the block that starts at the first content
// line (a list or a map; a lone scalar or a flow value there gives an empty map).
Json parse_yaml(std::string_view text);

// The front matter between a leading "---" line and the next line feed followed by "---", and
// the body after it. Without front matter: null and the whole text (leading U+FEFFs dropped).
std::pair<Json, std::string> split_front_matter(std::string_view text);

// parse_yaml of the file's UTF-8 text; null for a missing, unreadable or non-UTF-8 file.
// A regular file of at most kMaxVoiceFileBytes, not read through a link; anything else is
// passed over (null), with a line on standard error.
Json read_yaml_file(const std::filesystem::path& path);

// A string as a list of one; a list's string elements; anything else an empty list.
std::vector<std::string> string_list(const Json& value);

}  // namespace morvane::systems
