// The voice folder of a project (a copy of the chosen voice, or the no-voice marker) and the
// check of the agent's extra tool permission rules.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "projects/project.hpp"

namespace morvane::projects {

// The marker file voice/.none of a project that writes without a voice.
inline constexpr std::string_view kNoVoiceMarker =
    "This project writes without a voice, even if its design system suggests one.\n";

// Replaces the project's copied voice (a voice folder holding voice.yaml) with the voice
// project's voice folder, when one is given. Throws "that voice has no voice.yaml yet; finish it
// in its project first" when the given voice project has none, or the file system's Error.
void install_voice_folder(const fs::path& project_folder,
                          const std::optional<fs::path>& voice_project_folder);

// Brings the project's voice folder in line with the choice: the chosen voice's copy, the
// no-voice marker, or neither. Throws Error.
void apply_voice_to_folder(const fs::path& project_folder,
                           const std::optional<fs::path>& voice_project_folder, bool no_voice);

// The first entry that is neither "mcp__<letters, digits, _ - *>" nor "Bash(<name>:*)", or nothing.
std::optional<std::string> find_invalid_tool_rule(const std::vector<std::string>& rules);

}  // namespace morvane::projects
