// The agent's system prompt, built anew at every agent start from the built-in texts and the
// project's state: its kind, linked code, referenced projects, design system, art direction and
// voice. The same prompt, behind the designer preamble, is the prompt of the `designer` subagent.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::projects {
struct Project;
}

namespace morvane::agent {

struct AgentServices;

// What the prompt takes from the art-direction and voice areas. Each function may be empty, which
// counts as "nothing": no section, no families, no copy.
struct PromptSources {
  // The art-direction section for the project id, given the font families the user's recent
  // design projects load; it begins with a line feed and its heading.
  std::function<std::string(const std::string& project_id, const std::vector<std::string>& families)>
      art_direction;
  // The web-font families that a project folder's pages load.
  std::function<std::vector<std::string>(const std::filesystem::path& folder)> page_font_families;
  // Copies the voice project's folder into the target's voice folder; may throw (ignored).
  std::function<void(const std::filesystem::path& target, const std::filesystem::path& voice_project)>
      copy_voice;
  // The voice section of the prompt for a project folder and its language, or nothing.
  std::function<std::optional<std::string>(const std::filesystem::path& folder,
                                           const std::optional<std::string>& language)>
      voice_section;
};

// The sources the program itself uses.
PromptSources default_prompt_sources();

// Builds the prompt. Never fails: a missing guides folder leaves the folder name empty,
// references and design systems naming no project are skipped, and a failed voice copy is
// ignored. May copy a voice into the project folder as a side effect.
std::string build_system_prompt(const AgentServices& state, const projects::Project& project,
                                const std::optional<std::filesystem::path>& guides_folder);
std::string build_system_prompt(const AgentServices& state, const projects::Project& project,
                                const std::optional<std::filesystem::path>& guides_folder,
                                const PromptSources& sources);

// Put before the system prompt in the `designer` subagent's definition.
std::string_view designer_preamble();

}  // namespace morvane::agent
