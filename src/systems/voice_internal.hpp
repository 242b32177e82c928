// Private helpers of the voice files, shared by the .cpp files of this room.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/user_folder.hpp"

namespace morvane::systems::detail {

// The texts of a folder's files, read beneath one handle on it: never through a link (a
// `locales` or `examples` that is a link reads as missing), regular files only (a FIFO is never
// waited on), at most the voice files' bound each. Without a folder every file reads as missing.
class VoiceFiles {
 public:
  VoiceFiles() = default;
  explicit VoiceFiles(const files::UserFolder& folder) : folder_(&folder) {}

  // The file's text when it is a regular file holding valid UTF-8, else none (what can't be read
  // is said in the log, naming the file relative to the folder the reader started from).
  std::optional<std::string> text(const std::string& name) const;
  // The file parsed as YAML; null when text() has none.
  Json yaml(const std::string& name) const;
  // The names in the sub-folder `sub` in byte order; none when it can't be listed.
  std::vector<std::string> names(const std::string& sub) const;

 private:
  const files::UserFolder* folder_ = nullptr;
};

// A project's voice folder, opened beneath the project's folder, and its path as callers name it.
struct OpenedVoice {
  files::UserFolder folder;
  std::filesystem::path path;
};
// `voice` or else `design-system/voice` beneath the project, the first holding an entry named
// voice.yaml, each reached without following a link; none when opted out (`voice/.none`), when
// neither does, or when the project can't be opened.
std::optional<OpenedVoice> open_project_voice(const files::UserFolder& project);
std::optional<OpenedVoice> open_project_voice(const std::filesystem::path& project_folder);
// The project's folder opened, or none when it can't be.
std::optional<files::UserFolder> open_folder_or_none(const std::filesystem::path& folder);
// The locale codes a parsed voice.yaml lists: its `source_locale` ("en" when it has none) first,
// then each of its `locales` not yet listed.
std::vector<std::string> locales_of(const Json& voice_yaml);
// The part of a locale code before its first hyphen (the whole code without one).
std::string base_language(std::string_view code);
// The member of a map, or null (also when the value is no map).
const Json& get(const Json& map, std::string_view key);
// A number in its shortest decimal form: a whole number without a point (3), else with the
// digits it needs (2.5).
std::string number_text(double v);
// The text without the given characters (UTF-8 sequences) at either end, repeatedly.
std::string strip_chars(std::string_view text, const std::vector<std::string_view>& chars);
// How often this process has built the writing rules that `writing_rules` hands out copies of.
int writing_rules_builds();

}  // namespace morvane::systems::detail
