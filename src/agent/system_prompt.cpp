#include "agent/system_prompt.hpp"
#include "agent/agent_table.hpp"

#include <algorithm>
#include <unordered_set>

#include "context/directions.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "systems/voices.hpp"

namespace morvane::agent {

namespace fs = std::filesystem;
using projects::Kind;
using projects::Project;

namespace {

// Separates the list of referenced projects from what comes before and after it; plain LF like
// every other join.
constexpr std::string_view kReferencesHeader =
    "\nThe user referenced these other Morvane projects as context. Read them as needed to reuse "
    "their layouts, components, styles or content, but never edit them:\n";

constexpr std::size_t kArtDirectionProjects = 8;

std::string_view text(std::string_view name) {
  return resources::find(std::string("agent/") + std::string(name)).value_or(std::string_view{});
}

std::string_view kind_label(Kind kind) {
  switch (kind) {
    case Kind::design: return "Design";
    case Kind::folder: return "Folder";
    case Kind::system: return "System";
    case Kind::voice: return "Voice";
  }
  return "Design";
}

std::optional<Project> existing(const projects::ProjectRegistry* registry,
                                const std::optional<std::string>& id) {
  if (registry == nullptr || !id) return std::nullopt;
  return registry->find_project(*id);
}

// Font families of the first eight other design projects, in list order, each family once, at
// most the few dozen the art direction names (the rest of the projects is not read once it has
// them).
std::vector<std::string> recent_font_families(projects::ProjectRegistry& registry,
                                              const Project& project,
                                              const PromptSources& sources) {
  std::vector<std::string> families;
  if (!sources.page_font_families) return families;
  std::unordered_set<std::string> seen;
  std::size_t counted = 0;
  for (const auto& other : registry.list_projects()) {
    if (counted == kArtDirectionProjects || families.size() >= context::kMaxFontFamilies) break;
    if (other.id == project.id || other.kind != Kind::design) continue;
    ++counted;
    try {
      for (auto& family : sources.page_font_families(other.path)) {
        if (families.size() >= context::kMaxFontFamilies) break;
        if (seen.insert(family).second) families.push_back(std::move(family));
      }
    } catch (...) {
      // A folder that cannot be read contributes nothing.
      report_error("couldn't read the fonts of " + other.path.string());
    }
  }
  return families;
}

void copy_voice(const PromptSources& sources, const fs::path& target, const fs::path& voice) {
  if (!sources.copy_voice) return;
  try {
    sources.copy_voice(target, voice);
  } catch (...) {
    // The agent starts without the copy; the voice section still names what is there.
    report_error("couldn't copy the voice " + voice.string() + " into " + target.string());
  }
}

}  // namespace

PromptSources default_prompt_sources() {
  // The art directions come from the context room, the voice copy and section from the systems
  // room.
  PromptSources sources;
  sources.art_direction = [](const std::string& project_id, const std::vector<std::string>& families) {
    return context::write_art_direction(project_id, families);
  };
  sources.page_font_families = [](const fs::path& folder) { return context::page_font_families(folder); };
  sources.copy_voice = [](const fs::path& target, const fs::path& voice_project) {
    systems::copy_voice_into_project(target, voice_project);
  };
  sources.voice_section = [](const fs::path& folder, const std::optional<std::string>& language) {
    return systems::voice_prompt_section(folder, language);
  };
  return sources;
}

std::string_view designer_preamble() { return text("designer-preamble.md"); }

std::string build_system_prompt(const AgentServices& state, const Project& project,
                                const std::optional<fs::path>& guides_folder) {
  return build_system_prompt(state, project, guides_folder, default_prompt_sources());
}

std::string build_system_prompt(const AgentServices& state, const Project& project,
                                const std::optional<fs::path>& guides_folder,
                                const PromptSources& sources) {
  projects::ProjectRegistry* registry = state.projects.get();

  // 1. The base prompt, naming the guides folder.
  std::string prompt = text::replace_all(std::string(text("base-prompt.md")), "{guides}",
                                         guides_folder ? paths::path_text(*guides_folder) : std::string());

  // 2. What the project's kind adds.
  switch (project.kind) {
    case Kind::folder: prompt += '\n'; prompt += text("folder-addendum.md"); break;
    case Kind::system: prompt += '\n'; prompt += text("design-system-addendum.md"); break;
    case Kind::voice: prompt += '\n'; prompt += text("voice-addendum.md"); break;
    case Kind::design: break;
  }

  // 3. Linked code.
  if (project.codebase) {
    std::string addendum = std::string(text("codebase-addendum.md"));
    addendum = text::replace_all(std::move(addendum), "{path}", paths::path_text(project.codebase->path));
    addendum = text::replace_all(std::move(addendum), "{source}", project.codebase->source);
    addendum = text::replace_all(std::move(addendum), "{map}",
                                 project.codebase->map.value_or("(not mapped yet; look around)"));
    prompt += '\n';
    prompt += addendum;
  }

  // 4. Referenced projects that still exist.
  std::vector<Project> references;
  if (registry != nullptr) {
    for (const auto& id : project.references) {
      if (auto found = registry->find_project(id)) references.push_back(std::move(*found));
    }
  }
  if (!references.empty()) {
    prompt += kReferencesHeader;
    for (const auto& ref : references) {
      prompt += "- ";
      prompt += ref.name;
      prompt += " (";
      prompt += kind_label(ref.kind);
      prompt += "): `";
      prompt += paths::path_text(ref.path);
      prompt += "`\n";
    }
  }

  // 5. The design system it follows, or else an art direction for a blank design.
  const auto system = existing(registry, project.design_system);
  if (system) {
    prompt += '\n';
    prompt += text::replace_all(std::string(text("design-system-follow-addendum.md")), "{name}", system->name);
  } else if (project.kind == Kind::design && !project.codebase && registry != nullptr &&
             sources.art_direction) {
    auto families = recent_font_families(*registry, project, sources);
    try {
      prompt += sources.art_direction(project.id, families);
    } catch (...) {
      // No art direction this time.
      report_error("couldn't choose an art direction for project " + project.id);
    }
  }

  // 6. A voice project is its own voice. Designs and design systems get a copy of the voice they
  // use; a folder project is the user's own code, which the program never writes a voice into
  // (its own voice/ folder, if it has one, still gives the voice section).
  if (project.kind == Kind::voice) return prompt;
  if (project.kind != Kind::folder) {
    if (auto voice = existing(registry, project.voice)) {
      copy_voice(sources, project.path, voice->path);
    } else if (project.voice != std::optional<std::string>("none") && system) {
      if (auto system_voice = existing(registry, system->voice)) {
        copy_voice(sources, project.path / "design-system", system_voice->path);
      }
    }
  }

  // 7. The voice section.
  if (sources.voice_section) {
    try {
      if (auto section = sources.voice_section(project.path, project.language)) prompt += *section;
    } catch (...) {
      // The agent starts without the voice section.
      report_error("couldn't read the voice of project " + project.id);
    }
  }
  return prompt;
}

}  // namespace morvane::agent
