// Private helpers of the voice files, shared by the .cpp files of this room.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace morvane::systems::detail {

// The file's text when it is a regular file holding valid UTF-8, else none.
std::optional<std::string> read_text(const std::filesystem::path& path);
// The locale codes a parsed voice.yaml lists: its `source_locale` ("en" when it has none) first,
// then each of its `locales` not yet listed.
std::vector<std::string> locales_of(const Json& voice_yaml);
// The part of a locale code before its first hyphen (the whole code without one).
std::string base_language(std::string_view code);
// The member of a map, or null (also when the value is no map).
const Json& get(const Json& map, std::string_view key);
// The entries of a folder sorted by name in byte order; none when it can't be listed.
std::vector<std::filesystem::path> sorted_entries(const std::filesystem::path& folder);
// A number in its shortest decimal form: a whole number without a point (3), else with the
// digits it needs (2.5).
std::string number_text(double v);
// The text without the given characters (UTF-8 sequences) at either end, repeatedly.
std::string strip_chars(std::string_view text, const std::vector<std::string_view>& chars);
// How often this process has built the writing rules that `writing_rules` hands out copies of.
int writing_rules_builds();

}  // namespace morvane::systems::detail
