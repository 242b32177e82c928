#include "agent/guides.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "core/files.hpp"
#include "core/resources.hpp"
#include "systems/voices.hpp"

namespace morvane::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 13> kGuides = {
    "web.md",           "product-ui.md",     "mobile.md",        "decks.md",
    "motion.md",        "signature-moments.md", "dataviz.md",    "documents.md",
    "email.md",         "design-systems.md", "voice-systems.md", "typography-and-color.md",
    "writing.md",
};

std::vector<GuideFile> build_table() {
  std::vector<GuideFile> out;
  auto add = [&](std::string name) {
    if (auto text = resources::find("agent/guides/" + name)) out.push_back({std::move(name), *text});
  };
  for (auto name : kGuides) add(std::string(name));
  // A language whose rules are not built in is simply not in the table.
  for (auto code : systems::writing_language_codes()) add("writing/" + std::string(code) + ".yaml");
  return out;
}

// Makes `name` beneath `data` a real folder of its own: a link standing there (to a folder
// elsewhere or to anything else) is removed first, so nothing below it is written where the link
// points. Throws when something else than a folder stands there.
void make_real_folder(const files::UserFolder& data, const std::string& name) {
  if (data.kind(name) == files::EntryKind::link) data.remove(name);
  (void)data.folder(name, true);
}

// Writes the guide as a new file renamed into place, so whatever stood at its name (a link, a
// file with other hard links, a named pipe) is replaced and never written through. A file the
// user made read-only stays as it is (and the answer is then nothing), as a write into it would.
bool replace_guide(const files::UserFolder& guides, const std::string& name, std::string_view text) {
  if (guides.kind(name) == files::EntryKind::file && ::faccessat(guides.fd(), name.c_str(), W_OK, 0) != 0) {
    return false;
  }
  try {
    guides.write(name, text, 0644);
  } catch (const std::exception&) {
    return false;  // the answer is nothing: the agent starts without the guides
  }
  return true;
}

// Agent starts of different projects run side by side: one of them brings the folder up to date
// at a time.
std::mutex guides_mu;

}  // namespace

const std::vector<GuideFile>& agent_guide_files() {
  static const std::vector<GuideFile> table = build_table();
  return table;
}

fs::path guides_folder(const fs::path& data_dir) { return data_dir / "harness" / "guides"; }

std::optional<fs::path> write_agent_guides(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  std::lock_guard lock(guides_mu);
  try {
    // The data folder is named by the caller; everything below it is reached beneath its handle.
    const files::UserFolder data = files::UserFolder::open_or_make(data_dir, data_dir.string());
    for (const char* level : {"harness", "harness/guides", "harness/guides/writing"}) make_real_folder(data, level);
    const files::UserFolder guides = data.folder("harness/guides");
    for (const auto& file : agent_guide_files()) {
      // Only a regular file of the guide's own size is read (a named pipe there never blocks).
      if (auto current = guides.read_or_none(file.name, file.text.size()); current && *current == file.text) continue;
      if (!replace_guide(guides, file.name, file.text)) return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return guides_folder(data_dir);
}

}  // namespace morvane::agent
