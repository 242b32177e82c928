#include "projects/voice_and_tools.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "projects/create.hpp"

namespace morvane::projects {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_rule(const std::string& r) {
  if (r.size() < 5) return false;
  if (r.starts_with("mcp__") && r.size() > 5) {
    for (char c : r) {
      if (!(ascii_alnum(c) || c == '_' || c == '-' || c == '*')) return false;
    }
    return true;
  }
  if (!r.starts_with("Bash(") || r.size() < 9 || !r.ends_with(":*)")) return false;
  for (size_t i = 5; i + 3 < r.size(); ++i) {
    char c = r[i];
    if (!(ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

void install_voice_folder(const fs::path& project_folder,
                          const std::optional<fs::path>& voice_project_folder) {
  std::error_code ec;
  if (voice_project_folder && !fs::is_regular_file(*voice_project_folder / "voice" / "voice.yaml", ec)) {
    throw Error("that voice has no voice.yaml yet; finish it in its project first");
  }
  fs::path voice = project_folder / "voice";
  const bool has_voice = fs::exists(voice / "voice.yaml", ec);
  const bool real_folder = fs::is_directory(fs::symlink_status(voice, ec));
  if (!voice_project_folder) {
    if (has_voice) {
      fs::remove_all(voice, ec);
      if (ec) throw_os_error(ec);
    }
    return;
  }
  const fs::path source = *voice_project_folder / "voice";
  if (has_voice || !real_folder) {
    // The copy replaces the old voice (or a link standing at its name) only once it is whole; a
    // voice project chosen as its own voice already holds it and nothing changes.
    replace_with_copy(source, voice, CopyKind::tree);
    return;
  }
  // A voice folder without a voice (the no-voice marker, say) keeps what it holds beside the copy.
  copy_folder_tree(source, voice);
}

void apply_voice_to_folder(const fs::path& project_folder,
                           const std::optional<fs::path>& voice_project_folder, bool no_voice) {
  install_voice_folder(project_folder, voice_project_folder);
  fs::path voice = project_folder / "voice";
  fs::path marker = voice / ".none";
  std::error_code ec;
  if (no_voice) {
    fs::create_directories(voice, ec);
    if (ec) throw_os_error(ec);
    files::write_file_atomic(marker, kNoVoiceMarker);
    return;
  }
  if (files::entry_exists(marker)) {
    fs::remove(marker, ec);
    if (ec) throw_os_error(ec);
    fs::remove(voice, ec);  // only when now empty; a folder with files stays
  }
}

std::optional<std::string> find_invalid_tool_rule(const std::vector<std::string>& rules) {
  for (const auto& r : rules) {
    if (!is_rule(r)) return r;
  }
  return std::nullopt;
}

}  // namespace morvane::projects
