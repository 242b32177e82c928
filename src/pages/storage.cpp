/*
 * Reads and writes text files through a files::UserFolder handle. The overloads that take a path
 * open a handle on the folder and pass the work to the handle form, so both share the same checks.
 * project_lock stands apart: the reads and writes here don't take it, so a caller that changes a
 * file based on what it read must hold it throughout.
 */
#include "pages/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace morvane::pages {

files::UserFolder open_project_folder(const fs::path& project_folder) {
  return files::UserFolder::open(project_folder, "");
}

std::string read_text_file(const files::UserFolder& folder, std::string_view name) {
  std::string bytes = folder.read(name, kMaxTextFileBytes);
  if (!text::is_valid_utf8(bytes)) {
    throw Error("couldn't read " + folder.shown(name), {"the file isn't valid UTF-8 text"});
  }
  return bytes;
}

std::string read_text_file(const fs::path& path) {
  return read_text_file(files::UserFolder::open(path.parent_path(), path.parent_path().string()),
                        path.filename().string());
}

void write_whole_file(const files::UserFolder& folder, std::string_view name, std::string_view data) {
  unsigned mode = 0644;
  // 07777 drops the file type and keeps the mode bits, so a page at 0600 stays at 0600.
  if (auto st = folder.stat(name); st && S_ISREG(st->st_mode)) mode = st->st_mode & 07777;
  folder.write(name, data, mode);
}

void write_whole_file(const fs::path& path, std::string_view data) {
  write_whole_file(files::UserFolder::open(path.parent_path(), path.parent_path().string()),
                   path.filename().string(), data);
}

std::string save_as_free_file(const files::UserFolder& into, const std::function<std::string(int)>& name_for,
                              std::string_view data) {
  files::Temporary made(into, name_for(1), files::Temporary::Kind::file);
  // A failed write skips the sync, and either failure throws before the rename, so no user's name
  // is taken for incomplete data.
  if (int err = files::write_fully(made.file_fd(), data); err != 0 || ::fsync(made.file_fd()) != 0) {
    throw Error("couldn't write " + into.shown(name_for(1)), {os_error_text(err != 0 ? err : errno)});
  }
  std::string taken = into.rename_into_free(into, made.name(), name_for);
  made.keep();
  return taken;
}

fs::path save_as_free_file(const fs::path& folder, const std::function<std::string(int)>& name_for,
                           std::string_view data) {
  return folder / save_as_free_file(files::UserFolder::open(folder, folder.string()), name_for, data);
}

std::mutex& project_lock(const std::string& project_id) {
  static std::mutex table_lock;
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard guard(table_lock);
  // Entries are never erased, so the returned reference stays valid after table_lock, which guards
  // only the table, is released.
  auto& slot = (*table)[project_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace morvane::pages
