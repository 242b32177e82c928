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

std::string read_text_file(const fs::path& path) {
  std::string bytes = files::read_regular_file(path, kMaxTextFileBytes);
  if (!text::is_valid_utf8(bytes)) {
    throw Error("couldn't read " + path.string(), {"the file isn't valid UTF-8 text"});
  }
  return bytes;
}

void write_whole_file(const fs::path& path, std::string_view data) {
  unsigned mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  files::write_file_atomic(path, data, mode);
}

fs::path save_as_free_file(const fs::path& folder, const std::function<std::string(int)>& name_for,
                           std::string_view data) {
  const files::UserFolder into = files::UserFolder::open(folder, folder.string());
  files::Temporary made(into, name_for(1), files::Temporary::Kind::file);
  if (int err = files::write_fully(made.file_fd(), data); err != 0 || ::fsync(made.file_fd()) != 0) {
    throw Error("couldn't write " + into.shown(name_for(1)), {os_error_text(err != 0 ? err : errno)});
  }
  const std::string taken = into.rename_into_free(into, made.name(), name_for);
  made.keep();
  return folder / taken;
}

fs::path create_free_folder(const fs::path& folder,
                            const std::function<std::string(int)>& name_for) {
  for (int n = 1;; ++n) {
    fs::path candidate = folder / name_for(n);
    if (::mkdir(candidate.c_str(), 0755) == 0) return candidate;
    if (errno != EEXIST) throw Error("couldn't create " + candidate.string(), {os_error_text(errno)});
  }
}

std::mutex& project_lock(const std::string& project_id) {
  static std::mutex table_lock;
  static auto* table = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard guard(table_lock);
  auto& slot = (*table)[project_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace morvane::pages
