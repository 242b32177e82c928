// Bringing projects into the registry and giving them folders: ids, new project folders, joined
// shared projects, folder copies, look-ups in a project list, and GitHub download explanations.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projects/project.hpp"

namespace morvane::projects {

class ProjectRegistry;

// The id of a project made at `time`: the slug of the name, "-", the time in lower-case hex.
std::string project_id(std::string_view name, std::uint64_t time);
// The time in lower-case hexadecimal, without prefix or padding.
std::string hex_time(std::uint64_t time);

// The last component of a path (trailing separators ignored); empty for the root.
std::string last_component(const std::string& path);

// Makes a new empty project: a fresh folder under the projects folder ("Design Systems" for
// systems, "Voices" for voices) named after the slug (slug-2, slug-3, ... when taken; the last
// component is made with mkdir, so concurrent makes never share a folder), and its record added
// to the registry. Throws the file system's Error, or the registry's.
Project make_project(ProjectRegistry& registry, const std::string& name, Kind kind,
                     std::optional<Codebase> codebase);

// The record of a joined shared project (kind design, `shared` set), added to the registry.
Project new_project_record(ProjectRegistry& registry, const std::string& name,
                           const fs::path& folder, const std::string& repo);

// The local folder for a joined repository: its name after the last "/" without leading
// "morvane-" prefixes, made free under the projects folder. Creates nothing.
fs::path shared_project_folder(const fs::path& projects_folder, std::string_view repo);

// Copies a folder tree, leaving out dot-names, links, .html pages and node_modules. Throws the
// first file-system Error; what was copied stays.
void copy_folder(const fs::path& source, const fs::path& target);
// The same, leaving out only dot-names and links.
void copy_folder_tree(const fs::path& source, const fs::path& target);
// The copy of a whole project folder (top_level) or of a folder inside one: dot-names and links
// are left out at every depth; with top_level also "uploads" and "node_modules" directly in the
// source.
void copy_tree(const fs::path& source, const fs::path& target, bool top_level);

// Paths compared component by component (repeated and trailing separators do not matter).
std::optional<Project> find_project_by_path(std::vector<Project> projects, const fs::path& path);
std::optional<Project> find_shared_project(std::vector<Project> projects, std::string_view repo);
std::optional<Project> find_system_project(std::vector<Project> projects);

// The user-facing explanation of a failed GitHub code download, or nothing.
std::optional<std::string> explain_github_error(std::string_view body, std::string_view repo,
                                                bool signed_in);

}  // namespace morvane::projects
