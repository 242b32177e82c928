#include "projects/voice_and_tools.hpp"

#include <fcntl.h>
#include <unistd.h>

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

// What stands at a project's `voice` name, looked at beneath the project's handle (links are
// never followed).
struct VoiceEntry {
  files::EntryKind kind = files::EntryKind::missing;
  bool has_copy = false;    // a real folder holding voice.yaml
  bool has_marker = false;  // a real folder holding .none
  bool real_folder() const { return kind == files::EntryKind::folder; }
};

VoiceEntry look_at_voice(const files::UserFolder& project) {
  VoiceEntry v;
  v.kind = project.kind("voice");
  if (v.real_folder()) {
    v.has_copy = project.kind("voice/voice.yaml") != files::EntryKind::missing;
    v.has_marker = project.kind("voice/.none") != files::EntryKind::missing;
  }
  return v;
}

// Copies what a voice folder without a voice holds into the folder being built beside it, as it
// is: files and sub-folders (dot-names too), links as links, never followed. The marker is left
// to the caller, the program's temporary names are left out.
void keep_old_entries(const files::UserFolder& from, const files::UserFolder& to) {
  for (const std::string& name : from.list()) {
    if (name == ".none" || files::is_temporary_name(name)) continue;
    switch (from.kind(name)) {
      case files::EntryKind::file:
        to.copy_in(name, from, name);
        break;
      case files::EntryKind::folder:
        keep_old_entries(from.folder(name), to.folder(name, true));
        break;
      case files::EntryKind::link: {
        char target[4096];
        const ssize_t n = ::readlinkat(from.fd(), name.c_str(), target, sizeof target);
        if (n < 0 || static_cast<std::size_t>(n) == sizeof target ||
            ::symlinkat(std::string(target, static_cast<std::size_t>(n)).c_str(), to.fd(), name.c_str()) != 0) {
          throw Error("couldn't copy " + from.shown(name), {os_error_text(errno)});
        }
        break;
      }
      default:
        break;  // FIFOs, sockets and devices are no part of a voice
    }
  }
}

enum class VoiceMarker { keep, write, drop };

// Builds the project's new voice folder beside the old one and swaps it in with one rename, so a
// crash leaves the old folder or the new one, never a voice half copied into it: a copy of the
// chosen voice (when given), what an old folder without a voice held beside it, and the marker
// as asked. A link standing at the name is replaced, never written through.
void rebuild_voice_folder(const files::UserFolder& project, const VoiceEntry& old,
                          const std::optional<fs::path>& source, VoiceMarker marker) {
  if (source) require_source_outside(*source, project.path() / "voice");
  auto fill = [&](const files::UserFolder& fresh) {
    if (old.real_folder() && !old.has_copy) keep_old_entries(project.folder("voice"), fresh);
    if (source) copy_folder_tree(*source, fresh);
    if (marker == VoiceMarker::write || (marker == VoiceMarker::keep && old.has_marker && !old.has_copy)) {
      fresh.write(".none", kNoVoiceMarker);
    }
  };
  project.replace_folder("voice", fill);
}

// Takes a copied voice away: a real folder holding voice.yaml with everything in it, or a link
// standing at the name whose folder holds one (the link goes, never what it points to).
void remove_voice_copy(const files::UserFolder& project, const VoiceEntry& old) {
  std::error_code ec;
  if (old.has_copy ||
      (old.kind == files::EntryKind::link && fs::exists(project.path() / "voice" / "voice.yaml", ec))) {
    project.remove("voice");
  }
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
  const files::UserFolder project = files::UserFolder::open(project_folder, project_folder.string());
  const VoiceEntry old = look_at_voice(project);
  if (!voice_project_folder) {
    remove_voice_copy(project, old);
    return;
  }
  if (is_own_voice(project_folder, voice_project_folder)) return;
  rebuild_voice_folder(project, old, *voice_project_folder / "voice", VoiceMarker::keep);
}

void apply_voice_to_folder(const fs::path& project_folder,
                           const std::optional<fs::path>& voice_project_folder, bool no_voice) {
  check_voice_source(voice_project_folder);
  const files::UserFolder project = files::UserFolder::open(project_folder, project_folder.string());
  const VoiceEntry old = look_at_voice(project);
  const VoiceMarker marker = no_voice ? VoiceMarker::write : VoiceMarker::drop;
  if (voice_project_folder && !is_own_voice(project_folder, voice_project_folder)) {
    // The copy and the marker change together, in one swap.
    rebuild_voice_folder(project, old, *voice_project_folder / "voice", marker);
    return;
  }
  if (!voice_project_folder) remove_voice_copy(project, old);
  const VoiceEntry now = voice_project_folder ? old : look_at_voice(project);
  if (no_voice) {
    if (now.real_folder()) {
      // Written inside the project's own folder; a link at the marker's name is replaced.
      project.write("voice/.none", kNoVoiceMarker);
    } else if (now.kind == files::EntryKind::missing || now.kind == files::EntryKind::link) {
      rebuild_voice_folder(project, now, std::nullopt, VoiceMarker::write);
    } else {
      throw Error("couldn't write " + project.shown("voice/.none"), {"voice isn't a folder"});
    }
    return;
  }
  if (now.has_marker) {
    project.remove("voice/.none");
    ::unlinkat(project.fd(), "voice", AT_REMOVEDIR);  // only when now empty; a folder with files stays
  }
}

std::optional<std::string> find_invalid_tool_rule(const std::vector<std::string>& rules) {
  for (const auto& r : rules) {
    if (!is_rule(r)) return r;
  }
  return std::nullopt;
}

}  // namespace morvane::projects
