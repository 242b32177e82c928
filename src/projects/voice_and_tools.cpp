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

namespace {

// What stands at a project's `voice` name, looked at without following a link.
struct VoiceEntry {
  bool present = false;
  bool real_folder = false;  // a folder of its own, not a link to one
  bool link = false;
  bool has_copy = false;     // a real folder holding voice.yaml
  bool has_marker = false;   // a real folder holding .none
};

VoiceEntry look_at_voice(const fs::path& voice) {
  VoiceEntry v;
  std::error_code ec;
  auto st = fs::symlink_status(voice, ec);
  v.present = !ec && fs::exists(st);
  v.real_folder = v.present && fs::is_directory(st);
  v.link = v.present && fs::is_symlink(st);
  v.has_copy = v.real_folder && files::entry_exists(voice / "voice.yaml");
  v.has_marker = v.real_folder && files::entry_exists(voice / ".none");
  return v;
}

// Copies what a voice folder without a voice holds into the folder being built beside it, as it
// is: files and sub-folders (dot-names too), links as links, never followed. The marker is left
// to the caller, the program's temporary names are left out.
void keep_old_entries(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) throw_os_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (name == ".none" || files::is_temporary_name(name.native())) continue;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    const fs::path dest = to / name;
    if (fs::is_symlink(st)) {
      fs::path points_to = fs::read_symlink(it->path(), sec);
      if (!sec) fs::create_symlink(points_to, dest, sec);
      if (sec) throw_os_error(sec);
    } else if (fs::is_directory(st)) {
      if (!fs::create_directory(dest, sec) && sec) throw_os_error(sec);
      keep_old_entries(it->path(), dest);
    } else if (fs::is_regular_file(st)) {
      files::copy_file_atomic(it->path(), dest);
    }
  }
  if (ec) throw_os_error(ec);
}

enum class VoiceMarker { keep, write, drop };

// Builds the project's new voice folder beside the old one and swaps it in with one rename, so a
// crash leaves the old folder or the new one, never a voice half copied into it: a copy of the
// chosen voice (when given), what an old folder without a voice held beside it, and the marker
// as asked. A link standing at the name is replaced, never written through.
void rebuild_voice_folder(const fs::path& voice, const VoiceEntry& old, const std::optional<fs::path>& source,
                          VoiceMarker marker) {
  auto fill = [&](const fs::path& fresh) {
    if (old.real_folder && !old.has_copy) keep_old_entries(voice, fresh);
    if (source) copy_folder_tree(*source, fresh);
    if (marker == VoiceMarker::write || (marker == VoiceMarker::keep && old.has_marker && !old.has_copy)) {
      files::write_file_atomic(fresh / ".none", kNoVoiceMarker);
    }
  };
  files::replace_folder(voice, fill);
}

// Takes a copied voice away: a real folder holding voice.yaml with everything in it, or a link
// standing at the name whose folder holds one (the link goes, never what it points to).
void remove_voice_copy(const fs::path& voice, const VoiceEntry& old) {
  std::error_code ec;
  if (old.has_copy) {
    fs::remove_all(voice, ec);
  } else if (old.link && fs::exists(voice / "voice.yaml", ec)) {
    fs::remove(voice, ec);
  }
  if (ec) throw_os_error(ec);
}

void check_voice_source(const std::optional<fs::path>& voice_project_folder) {
  std::error_code ec;
  if (voice_project_folder && !fs::is_regular_file(*voice_project_folder / "voice" / "voice.yaml", ec)) {
    throw Error("that voice has no voice.yaml yet; finish it in its project first");
  }
}

// Whether the chosen voice project is the project itself: its voice folder already holds it.
bool is_own_voice(const fs::path& project_folder, const std::optional<fs::path>& voice_project_folder) {
  std::error_code ec;
  return voice_project_folder && fs::equivalent(*voice_project_folder, project_folder, ec);
}

}  // namespace

void install_voice_folder(const fs::path& project_folder,
                          const std::optional<fs::path>& voice_project_folder) {
  check_voice_source(voice_project_folder);
  const fs::path voice = project_folder / "voice";
  const VoiceEntry old = look_at_voice(voice);
  if (!voice_project_folder) {
    remove_voice_copy(voice, old);
    return;
  }
  if (is_own_voice(project_folder, voice_project_folder)) return;
  rebuild_voice_folder(voice, old, *voice_project_folder / "voice", VoiceMarker::keep);
}

void apply_voice_to_folder(const fs::path& project_folder,
                           const std::optional<fs::path>& voice_project_folder, bool no_voice) {
  check_voice_source(voice_project_folder);
  const fs::path voice = project_folder / "voice";
  const VoiceEntry old = look_at_voice(voice);
  const VoiceMarker marker = no_voice ? VoiceMarker::write : VoiceMarker::drop;
  if (voice_project_folder && !is_own_voice(project_folder, voice_project_folder)) {
    // The copy and the marker change together, in one swap.
    rebuild_voice_folder(voice, old, *voice_project_folder / "voice", marker);
    return;
  }
  if (!voice_project_folder) remove_voice_copy(voice, old);
  const VoiceEntry now = voice_project_folder ? old : look_at_voice(voice);
  std::error_code ec;
  if (no_voice) {
    if (now.real_folder) {
      // The marker is written inside a folder of the project's own (a link at the marker's name
      // is replaced by the rename, not written through).
      files::write_file_atomic(voice / ".none", kNoVoiceMarker);
    } else if (!now.present || now.link) {
      rebuild_voice_folder(voice, now, std::nullopt, VoiceMarker::write);
    } else {
      throw Error("couldn't write " + (voice / ".none").string(), {os_error_text(ENOTDIR)});
    }
    return;
  }
  if (now.has_marker) {
    fs::remove(voice / ".none", ec);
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
