// The agent's guides folder: the built-in craft guides and per-language writing rules, written as
// files into <data_dir>/harness/guides where the agent reads them with its own file tools.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::agent {

struct GuideFile {
  std::string name;       // relative to the guides folder: "web.md", "writing/de.yaml"
  std::string_view text;  // the built-in text, CR LF line ends
};

// The built-in table in writing order: the guides, then "writing/<code>.yaml" per language.
const std::vector<GuideFile>& agent_guide_files();

// The folder <data_dir>/harness/guides.
std::filesystem::path guides_folder(const std::filesystem::path& data_dir);

// Brings the guides folder up to date: every file of the table whose content differs from the
// built-in text (or that cannot be read) is written; matching files are left alone and files that
// are not in the table are never touched. Answers the folder, or nothing when the folder cannot
// be created or a file cannot be written (files written before that stay written).
std::optional<std::filesystem::path> write_agent_guides(const std::filesystem::path& data_dir);

}  // namespace morvane::agent
