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

// Makes `folder` a real folder of its own: a link standing there (to a folder elsewhere or to
// anything else) is removed first, so nothing below it is written where the link points.
bool make_real_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec)) && ::unlink(folder.c_str()) != 0) return false;
  fs::create_directory(folder, ec);
  return fs::is_directory(fs::symlink_status(folder, ec));
}

// Writes the guide as a new file renamed into place, so whatever stood at its name (a link, a
// file with other hard links, a named pipe) is replaced and never written through. A file the
// user made read-only stays as it is (and the answer is then nothing), as a write into it would.
bool replace_guide(const fs::path& path, std::string_view text) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (fs::is_regular_file(st) && ::access(path.c_str(), W_OK) != 0) return false;
  try {
    files::write_file_atomic(path, text, 0644);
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
  const fs::path folder = guides_folder(data_dir);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  for (const fs::path& f : {folder.parent_path(), folder, folder / "writing"}) {
    if (!make_real_folder(f)) return std::nullopt;
  }
  for (const auto& file : agent_guide_files()) {
    const fs::path path = folder / file.name;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
      // Only a regular file is read (a named pipe there never blocks the read).
      if (auto current = files::read_file(path); current && *current == file.text) continue;
    }
    if (!replace_guide(path, file.text)) return std::nullopt;
  }
  return folder;
}

}  // namespace morvane::agent
