// Copies of a voice project's voice inside the projects that use it, refreshed only when the
// source changed since the copy was made (the stamp in voice/.copied).
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/error.hpp"
#include "core/files.hpp"
#include "projects/voice_and_tools.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"

namespace morvane::systems {

namespace {

long long entry_time(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
}

// The newest time below the folder; links are read as themselves and never followed.
long long newest_below(const fs::path& folder, int depth) {
  long long newest = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    newest = std::max(newest, entry_time(st));
    // A guard against pathological nesting; a voice folder is a few levels deep.
    if (S_ISDIR(st.st_mode) && depth < 64) newest = std::max(newest, newest_below(it->path(), depth + 1));
  }
  return newest;
}

std::string source_stamp(const fs::path& voice_project) {
  return std::to_string(newest_modification_time(voice_project / "voice"));
}

// A stamp is at most 20 digits; the marker is read as a small regular file, never through a link.
constexpr std::size_t kMaxMarkerBytes = 64;

// The stamp recorded in target/voice/.copied; none when it is missing or isn't a small regular
// file of its own (the copy then counts as stale and is made again, marker and all).
std::optional<std::string> copied_stamp(const fs::path& target) {
  return files::read_regular_file_or_none(target / "voice" / ".copied", kMaxMarkerBytes);
}

}  // namespace

long long newest_modification_time(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  if (ec) return 0;
  long long newest = newest_below(folder, 0);
  // The folder's own time changes when an entry directly inside it is added, removed or renamed;
  // without it, deleting a file of the voice (one that isn't the newest) would leave the copy
  // looking current.
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) newest = std::max(newest, entry_time(st));
  return newest;
}

void copy_voice_into_project(const fs::path& target, const fs::path& voice_project) {
  const std::string stamp = source_stamp(voice_project);
  if (copied_stamp(target) == stamp) return;
  projects::install_voice_folder(target, voice_project);
  // Beneath the project's handle: voice/ is the real folder just swapped in, and should a link
  // stand there by now, the marker is refused rather than written where it points.
  files::UserFolder::open(target, target.string()).write("voice/.copied", stamp);
}

bool voice_copy_is_stale(const fs::path& target, const fs::path& voice_project) {
  if (!files::entry_exists(target / "voice" / "voice.yaml")) return false;
  return copied_stamp(target) != source_stamp(voice_project);
}

}  // namespace morvane::systems
