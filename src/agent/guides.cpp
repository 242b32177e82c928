#include "agent/guides.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

// Creates or truncates the file and writes the text. A plain write rather than a rename over the
// old file, so a file the user made read-only stays as it is (and the answer is then nothing).
// A link at the guide's path is replaced by the file: the write never goes through to whatever
// the link points at.
bool write_whole(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec)) && ::unlink(path.c_str()) != 0) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = files::write_fully(fd, text) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

const std::vector<GuideFile>& agent_guide_files() {
  static const std::vector<GuideFile> table = build_table();
  return table;
}

fs::path guides_folder(const fs::path& data_dir) { return data_dir / "harness" / "guides"; }

std::optional<fs::path> write_agent_guides(const fs::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  const fs::path folder = guides_folder(data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  // A link in place of the writing folder would take the rules' files elsewhere: it is replaced
  // by a folder of its own.
  if (fs::is_symlink(fs::symlink_status(folder / "writing", ec))) ::unlink((folder / "writing").c_str());
  fs::create_directories(folder / "writing", ec);
  if (ec || !fs::is_directory(folder / "writing", ec)) return std::nullopt;
  for (const auto& file : agent_guide_files()) {
    const fs::path path = folder / file.name;
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    if (!link) {
      if (auto current = files::read_file(path); current && *current == file.text) continue;
    }
    if (!write_whole(path, file.text)) return std::nullopt;
  }
  return folder;
}

}  // namespace morvane::agent
