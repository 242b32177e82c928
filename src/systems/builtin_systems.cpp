// The installer of the built-in design systems and voices. Each row of the work (a retired
// built-in, a voice, a system) is handled on its own: a failure ends that row, is written to
// standard error, and the next row goes on.
#include "systems/builtin_systems.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "context/git.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/resources.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "projects/voice_and_tools.hpp"
#include "systems/starter_kit.hpp"
#include "systems/voice_presets.hpp"

namespace morvane::systems {

namespace fs = std::filesystem;
using projects::Kind;
using projects::Project;
using projects::ProjectRegistry;

namespace {

constexpr std::string_view kResourceFolder = "systems/";
// The placeholder the built-in voices keep, so that a copy of one is made a brand's own later.
constexpr std::string_view kBrandPlaceholder = "{brand}";

std::optional<Project> find_builtin(ProjectRegistry& registry, Kind kind, std::string_view name) {
  for (auto& p : registry.list_projects()) {
    if (p.builtin && p.kind == kind && p.name == name) return std::move(p);
  }
  return std::nullopt;
}

// Whether a project of the user's own names the built-in as its design system or voice.
bool in_use(const std::vector<Project>& projects, const std::string& id) {
  return std::any_of(projects.begin(), projects.end(), [&](const Project& p) {
    return !p.builtin && (p.design_system == id || p.voice == id);
  });
}

// The system's files, written beneath the folder just made for its project (never through a link
// standing on the way) and synced together once all are written.
void write_new_files(const fs::path& folder, const std::vector<BuiltinFile>& list) {
  auto batch = std::make_shared<files::SyncBatch>();
  const files::UserFolder into = files::UserFolder::open(folder, folder.string()).with_batch(batch);
  for (const auto& file : list) {
    const fs::path relative(file.path);
    const std::string parent = relative.parent_path().generic_string();
    into.folder(parent, true).write(relative.filename().string(), file.text);
  }
  batch->finish();
}

void retire(ProjectRegistry& registry) {
  for (const auto& row : retired_builtins()) {
    try {
      auto found = find_builtin(registry, row.voice ? Kind::voice : Kind::system, row.name);
      if (!found) continue;
      if (in_use(registry.list_projects(), found->id)) {
        projects::unmark_builtin(registry, found->id);
      } else {
        registry.remove_project_entry(found->id);
      }
    } catch (...) {
      report_error("couldn't retire the built-in " + std::string(row.name));
    }
  }
}

void install_voice(ProjectRegistry& registry, const BuiltinVoice& voice) {
  if (find_builtin(registry, Kind::voice, voice.name)) return;
  // Written whole in a folder of its own before it is listed: a start cut off on the way leaves
  // no half-written voice for the next start to list beside the whole one.
  auto fill = [&](const fs::path& folder) {
    voice_preset_files(folder, voice.preset, kBrandPlaceholder);
    context::init_project_repo(folder);
  };
  projects::make_filled_project(registry, std::string(voice.name), Kind::voice, true, fill);
}

// The system's project: the one installed before, or a new one with its files, the starter kit
// and its first commit. Nothing when its files could not all be written.
std::optional<Project> install_system(ProjectRegistry& registry, const BuiltinSystem& system) {
  if (auto found = find_builtin(registry, Kind::system, system.name)) return found;
  auto fill = [&](const fs::path& folder) {
    write_new_files(folder, builtin_system_files(system.key));
    starter_files(folder, "all");
    // The first commit holds the system's files and the kit; the voice copy comes after it.
    context::init_project_repo(folder);
  };
  return projects::make_filled_project(registry, std::string(system.name), Kind::system, true, fill);
}

// A system that names no voice gets a copy of its paired built-in voice and names it; a system
// that names any voice is left as it is.
void pair(ProjectRegistry& registry, const Project& system_project, const BuiltinSystem& system) {
  if (system_project.voice) return;
  auto voice = find_builtin(registry, Kind::voice, system.voice);
  if (!voice) return;
  projects::install_voice_folder(system_project.path, voice->path);
  projects::set_project_voice(registry, system_project.id, voice->id);
}

}  // namespace

const std::vector<BuiltinVoice>& builtin_voices() {
  static const std::vector<BuiltinVoice> voices = {
      {"Steward", "steward"}, {"Maintainer", "maintainer"}, {"Host", "host"},
      {"Editor", "editor"},   {"Guide", "guide"},           {"Provocateur", "provocateur"},
  };
  return voices;
}

const std::vector<BuiltinSystem>& builtin_systems() {
  static const std::vector<BuiltinSystem> systems = {
      {"ledger", "Ledger", "Steward"}, {"signal", "Signal", "Maintainer"}, {"harvest", "Harvest", "Host"},
      {"gazette", "Gazette", "Editor"}, {"civic", "Civic", "Guide"},      {"poster", "Poster", "Provocateur"},
  };
  return systems;
}

const std::vector<RetiredBuiltin>& retired_builtins() {
  static const std::vector<RetiredBuiltin> retired = {
      {"Swiss", false},   {"Folio", false},    {"Midnight", false}, {"Terracotta", false},
      {"Broadsheet", false}, {"Workshop", false}, {"Plain", true},    {"Expert", true},
      {"Friendly", true}, {"Bold", true},      {"Trusted", true},
  };
  return retired;
}

std::vector<BuiltinFile> builtin_system_files(std::string_view key) {
  std::vector<BuiltinFile> files;
  if (key.empty()) return files;
  std::string prefix = std::string(kResourceFolder) + std::string(key) + "/";
  for (std::string_view name : resources::names()) {
    if (!name.starts_with(prefix)) continue;
    auto text = resources::find(name);
    if (text) files.push_back({std::string(name.substr(prefix.size())), *text});
  }
  std::sort(files.begin(), files.end(), [](const BuiltinFile& a, const BuiltinFile& b) { return a.path < b.path; });
  return files;
}

void install_builtin_projects(ProjectRegistry& registry) {
  retire(registry);
  for (const auto& voice : builtin_voices()) {
    try {
      install_voice(registry, voice);
    } catch (...) {
      report_error("couldn't install the voice " + std::string(voice.name));
    }
  }
  for (const auto& system : builtin_systems()) {
    std::optional<Project> project;
    try {
      project = install_system(registry, system);
    } catch (...) {
      report_error("couldn't install the design system " + std::string(system.name));
      continue;
    }
    try {
      if (project) pair(registry, *project, system);
    } catch (...) {
      report_error("couldn't give the design system " + std::string(system.name) + " its voice");
    }
  }
}

}  // namespace morvane::systems
