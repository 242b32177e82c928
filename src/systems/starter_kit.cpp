// The starter kit's scripts and guide, written from the compiled-in texts under resources/starter/.
#include "systems/starter_kit.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/resources.hpp"

namespace morvane::systems {

namespace fs = std::filesystem;

namespace {

struct KitScript {
  std::string_view key;
  std::string_view file;
};

// The kit's fixed order.
constexpr KitScript kScripts[] = {
    {"canvas", "canvas.js"},
    {"frames", "frames.js"},
    {"deck", "deck.js"},
    {"image-slot", "image-slot.js"},
};

}  // namespace

std::vector<std::string> starter_files(const fs::path& folder, std::string_view which) {
  std::vector<const KitScript*> chosen;
  for (const auto& s : kScripts) {
    if (which == "all" || which == s.key) chosen.push_back(&s);
  }
  if (chosen.empty()) {
    throw Error("unknown starter " + std::string(which) + "; use canvas, frames, deck, image-slot or all");
  }
  // Beneath the project's handle: a link standing at the kit's name is replaced by a real folder
  // of the project, never written through (it may lead anywhere); what it points at stays as it is.
  const files::UserFolder project = files::UserFolder::open(folder, folder.string());
  if (project.kind("morvane-kit") == files::EntryKind::link) project.remove("morvane-kit");
  const files::UserFolder kit = project.folder("morvane-kit", true);
  std::vector<std::string> written;
  for (const KitScript* s : chosen) {
    const std::string name = "starter/" + std::string(s->file);
    kit.write(s->file, resources::find(name).value_or(std::string_view{}));
    written.push_back("morvane-kit/" + std::string(s->file));
  }
  return written;
}

std::string_view starter_guide() { return resources::find("starter/guide.md").value_or(std::string_view{}); }

}  // namespace morvane::systems
