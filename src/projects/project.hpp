// The project record, its linked code and its kind, with their JSON forms: the object the
// interface receives, and the text of the registry file projects.json with its strict reader.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::projects {

namespace fs = std::filesystem;

enum class Kind { design, folder, system, voice };

// "design", "folder", "system" or "voice".
std::string_view kind_name(Kind kind);

// A project's linked code.
struct Codebase {
  std::string source;               // owner/repo, a git URL or a local folder
  fs::path path;                    // the local folder holding the code
  std::optional<std::string> map;   // what the scan of the code found

  bool operator==(const Codebase&) const = default;
};

// One registry entry. The field order is the key order of every JSON form.
struct Project {
  std::string id;
  std::string name;
  fs::path path;
  Kind kind = Kind::design;
  std::optional<std::string> session_id;
  std::optional<std::string> design_system;
  std::optional<std::string> voice;
  std::optional<std::string> language;
  std::optional<Codebase> codebase;
  std::optional<std::string> model;
  std::vector<std::string> references;
  std::optional<std::string> effort;
  std::vector<std::string> allowed_tools;
  std::optional<std::string> shared;
  bool starred = false;
  bool builtin = false;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;

  bool operator==(const Project&) const = default;
};

// The JSON object with all 18 keys in declaration order. Throws Error "path contains invalid
// UTF-8 characters" when the project's or its codebase's path is not valid UTF-8.
Json project_to_value(const Project& project);

// The registry file's text: one array, two spaces per level, "[]" for no projects, no line break
// after the closing bracket. Throws like project_to_value.
std::string projects_to_json_text(const std::vector<Project>& projects);

// Reads a registry file's text strictly: exactly one array of projects with nothing but white
// space around it (a byte-order mark is refused), every key at most once per object, every value
// of its field's type. Throws Error with the reader's message and " at line L column C".
std::vector<Project> projects_from_json_text(std::string_view text);

// The kind named by a JSON value: a name, or an object with one name key whose value is null.
// Throws Error with the reader's message (no position).
Kind kind_from_value(const Json& value);


}  // namespace morvane::projects
