// The built-in voice presets: eleven complete writing voices (English, Danish and German) that a
// brand's voice starts from. Each preset is one compiled-in text of named sections; one shared
// text holds the files every preset has in common (rules, terms, locale, surface and pattern
// guides, the changelog), and a preset's own section of the same name replaces the shared one.
//
// Face header of the `systems` room for voice presets. `voice_preset_files` and
// `replace_voice_with_preset` are the only writers;
// the rest is pure. Nothing is kept between calls; any thread may call.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::systems {

// The eleven preset names, in the order they are listed to the user.
const std::vector<std::string_view>& voice_preset_names();

// Whether `name` is one of the eleven presets (compared byte for byte).
bool is_voice_preset(std::string_view name);
// Throws Error "unknown voice preset <name>; use plain, expert, …" unless `name` is a preset.
void require_voice_preset(std::string_view name);

// A section text split into its (name, text) sections, in order. A header is a line of at least
// 8 bytes that starts with "=== " and ends with " ===" (a carriage return before the line feed
// is dropped); the name is what lies between, trimmed. Lines before the first header are
// ignored. A section's text is its lines joined by line feeds, trailing white space dropped, one
// line feed appended and leading line feeds dropped.
std::vector<std::pair<std::string, std::string>> parse_sections(std::string_view text);

// Writes the preset into folder/voice: the shared files the preset doesn't replace (in the
// shared order), then the preset's own files (in its order), with "{brand}", "{preset}" and the
// preset's "{variable.locale}" placeholders filled in. Existing files of those names are
// replaced; nothing else in voice/ is removed. Answers the written paths, each "voice/" plus the
// file's name, in writing order. Throws Error: "unknown voice preset <name>; use plain, expert,
// …" before writing anything, or the file system's error for the first folder or file that
// can't be written (the files written before it stay).
std::vector<std::string> voice_preset_files(const std::filesystem::path& folder,
                                            std::string_view preset, std::string_view brand);

// The preset as the project's whole voice: the files are written into a new folder beside
// folder/voice, which then takes its place in one rename (files::replace_folder), so a crash
// leaves the old voice or the new one, and a link standing at voice/ is replaced, never written
// through. Answers and throws as voice_preset_files (on an error the old voice stays as it was).
std::vector<std::string> replace_voice_with_preset(const std::filesystem::path& folder,
                                                   std::string_view preset, std::string_view brand);

}  // namespace morvane::systems
