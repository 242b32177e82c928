#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "core/error.hpp"
#include "core/partial_file.hpp"

namespace morvane::files {

namespace {

// What read_whole answers for something that is neither a regular file nor a folder.
constexpr int kNotRegular = -1;

}  // namespace

int read_to_end(int fd, std::string& out, std::size_t max_bytes) {
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      err = EFBIG;
      break;
    }
  }
  ::close(fd);
  return err;
}

namespace {

// Reads the whole file into `out`; 0, or the errno of the step that failed (EISDIR for a folder),
// or kNotRegular. Only regular files are read: the open never waits (a named pipe without a
// writer would block it for good) and a pipe, socket or device found there is not read at all.
int read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0) refused = errno;
  else if (S_ISDIR(st.st_mode)) refused = EISDIR;
  else if (!S_ISREG(st.st_mode)) refused = kNotRegular;
  if (refused != 0) {
    ::close(fd);
    return refused;
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  return read_to_end(fd, out, std::string().max_size());
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::string out;
  if (read_whole(path, out) != 0) return std::nullopt;
  return out;
}

std::string read_whole_file(const fs::path& path) {
  std::string out;
  if (int err = read_whole(path, out)) {
    throw Error("couldn't read " + path.string(),
                {err == kNotRegular ? std::string("not a regular file") : os_error_text(err)});
  }
  return out;
}

std::optional<std::string> read_regular_file_if_present(const fs::path& path, std::size_t max_bytes) {
  const fs::path folder = path.parent_path();
  std::optional<UserFolder> at;
  try {
    at.emplace(UserFolder::open(folder, folder.empty() ? std::string(".") : folder.string()));
  } catch (const Error& e) {
    // A missing folder holds no file; any other reason is the file's.
    if (!entry_exists(folder.empty() ? fs::path(".") : folder)) return std::nullopt;
    throw Error("couldn't read " + path.string(), e.causes());
  }
  return at->read_if_present(path.filename().string(), max_bytes);
}

std::optional<std::string> read_regular_file_or_none(const fs::path& path, std::size_t max_bytes) noexcept {
  try {
    return read_regular_file_if_present(path, max_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> read_kept_record(const fs::path& path) noexcept {
  return read_regular_file_or_none(path, kMaxKeptRecordBytes);
}

std::string read_regular_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_regular_file_if_present(path, max_bytes);
  if (!bytes) throw Error("couldn't read " + path.string(), {os_error_text(ENOENT)});
  return std::move(*bytes);
}

namespace {

// Whether the entry itself (not what a link names) last changed before `when`.
bool changed_before(const fs::path& path, std::chrono::system_clock::time_point when) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return changed < when;
}

}  // namespace

std::size_t remove_old_temporaries(const fs::path& folder, bool recursive,
                                   std::chrono::system_clock::time_point older_than) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    if (is_old_temporary_name(name)) {
      if (!changed_before(it->path(), older_than)) continue;
      std::error_code rec;
      fs::remove_all(it->path(), rec);
      if (!rec) ++removed;
      continue;
    }
    if (recursive && fs::is_directory(st)) removed += remove_old_temporaries(it->path(), true, older_than);
  }
  return removed;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// The folder of `path` as the caller names it, and the name in it.
std::pair<UserFolder, std::string> folder_and_name(const fs::path& path) {
  const fs::path folder = path.parent_path();
  return {UserFolder::open(folder, folder.empty() ? std::string(".") : folder.string()),
          path.filename().string()};
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  auto [folder, name] = folder_and_name(path);
  folder.write(name, data, mode);
}

void copy_file_atomic(const fs::path& from, const fs::path& to) {
  auto [source, from_name] = folder_and_name(from);
  auto [target, to_name] = folder_and_name(to);
  target.copy_in(to_name, source, from_name);
}

void replace_folder(const fs::path& target, const std::function<void(const fs::path&)>& fill) {
  replace_folder(target, [&](const UserFolder& fresh) { fill(fresh.path()); });
}

void replace_folder(const fs::path& target, const std::function<void(const UserFolder&)>& fill) {
  auto [folder, name] = folder_and_name(target);
  folder.replace_folder(name, fill);
}

void append_record(const fs::path& path, std::string_view record) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  UserFolder::open(folder, folder.string()).append(path.filename().string(), record);
}

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw Error("could not create a temporary folder", {os_error_text(errno)});
  }
  path_ = tmpl;
}

namespace {

// Removes a private temporary folder with everything in it. The walk stops at an entry that went
// while it ran (a process that worked in the folder removing its own file at that moment), which
// left the rest, the folder included, for good: the walk is made again while that is the cause.
void remove_temp_dir(const fs::path& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec || ec != std::errc::no_such_file_or_directory) return;
  }
}

}  // namespace

TempDir::~TempDir() {
  if (!path_.empty()) remove_temp_dir(path_);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) remove_temp_dir(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

fs::path TempDir::release() {
  fs::path p = std::move(path_);
  path_.clear();
  return p;
}

// ---- partial files (core/partial_file.hpp) ----
namespace {

// A partial file this young may be one whose maker has created it and not yet locked it.
constexpr auto kAbandonedAfter = std::chrono::seconds(30);

// The partial files this process is making, for the program's end. Commits, drops and the end's
// removal take the lock, so a file is either renamed whole or removed, never both.
struct PartialTable {
  std::mutex lock;
  std::map<const PartialFile*, fs::path> making;
  bool ending = false;
};

PartialTable& partial_table() {
  static auto* table = new PartialTable();  // never destroyed: the end may run after statics go
  return *table;
}

// Creates `partial` exclusively and locks it: the descriptor, or -1 with errno set.
int create_locked(const fs::path& partial) {
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only this process has the new file open: the lock can't be refused. A file system without
    // locks still makes the file; a later start then leaves it alone (it counts as in use).
    break;
  }
  return fd;
}

}  // namespace

fs::path partial_path_for(const fs::path& final_path) {
  return final_path.parent_path() / (std::string(kPartialPrefix) + final_path.filename().string());
}

PartialFile::PartialFile(fs::path final_path, std::function<std::string(int)> name_for, int first)
    : final_(std::move(final_path)), partial_(partial_path_for(final_)), name_for_(std::move(name_for)), first_(first) {
  if (!name_for_) {
    const std::string stem = final_.stem().string();
    const std::string ext = final_.extension().string();
    name_for_ = [stem, ext](int n) { return n == 1 ? stem + ext : stem + " " + std::to_string(n) + ext; };
    first_ = 1;
  }
  // Created and listed under the table's lock: the program's end, which takes the same lock, finds
  // every file made before it, and none is made after it (an export's task may still be starting
  // one on another thread while the program ends).
  PartialTable& table = partial_table();
  std::lock_guard guard(table.lock);
  if (table.ending) throw Error("couldn't create " + final_.string(), {"the program is ending"});
  lock_fd_ = create_locked(partial_);
  if (lock_fd_ < 0) {
    const int err = errno;
    throw Error("couldn't create " + final_.string(), {os_error_text(err)});
  }
  table.making.emplace(this, partial_);
}

std::shared_ptr<PartialFile> PartialFile::create_free(const fs::path& folder,
                                                      const std::function<std::string(int)>& name_for) {
  for (int n = 1;; ++n) {
    const fs::path candidate = folder / name_for(n);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (const int err = errno; err != ENOENT) {
      throw Error("couldn't create " + candidate.string(), {os_error_text(err)});
    }
    try {
      return std::make_shared<PartialFile>(candidate, name_for, n);
    } catch (const Error&) {
      // Another export is making a file of this name: the next name.
      if (::lstat(partial_path_for(candidate).c_str(), &st) == 0) continue;
      throw;
    }
  }
}

PartialFile::~PartialFile() {
  PartialTable& table = partial_table();
  {
    std::lock_guard guard(table.lock);
    table.making.erase(this);
    if (!done_ && !table.ending) ::unlink(partial_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

fs::path PartialFile::commit() {
  if (done_) return final_;
  // Whole on the disk before it has its name: a crash right after never leaves a short file
  // under the name the user opens. Its makers write in place (open_output_file), so the locked
  // descriptor is on the very file.
  if (lock_fd_ >= 0 && ::fsync(lock_fd_) != 0) {
    throw Error("couldn't save " + final_.string(), {os_error_text(errno)});
  }
  PartialTable& table = partial_table();
  std::lock_guard guard(table.lock);
  if (table.ending) throw Error("couldn't save " + final_.string(), {"the program is ending"});
  const fs::path folder_path = final_.parent_path();
  UserFolder folder = UserFolder::open(folder_path, folder_path.string());
  const std::string taken = folder.rename_into_free(folder, partial_.filename().string(), name_for_, first_);
  final_ = folder_path / taken;
  done_ = true;
  table.making.erase(this);
  return final_;
}

int open_output_file(const fs::path& path) {
  const std::string what = "couldn't write " + path.filename().string();
  {
    PartialTable& table = partial_table();
    std::lock_guard guard(table.lock);
    for (const auto& [maker, partial] : table.making) {
      if (partial != path || maker->lock_fd_ < 0) continue;
      // A descriptor of its own on the same open file: the maker's lock stays when it is closed.
      const int fd = ::fcntl(maker->lock_fd_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) throw Error(what, {os_error_text(errno)});
      if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int err = errno;
        ::close(fd);
        throw Error(what, {os_error_text(err)});
      }
      return fd;
    }
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) throw Error(what, {errno == ELOOP ? std::string("it is a link") : os_error_text(errno)});
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(what, {"it isn't a regular file"});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void write_output_file(const fs::path& path, std::string_view data) {
  bool partial = false;
  {
    PartialTable& table = partial_table();
    std::lock_guard guard(table.lock);
    for (const auto& [maker, made] : table.making) partial = partial || made == path;
  }
  if (!partial) {
    write_file_atomic(path, data);
    return;
  }
  const int fd = open_output_file(path);
  const int err = write_fully(fd, data);
  ::close(fd);
  if (err != 0) throw Error("couldn't write " + path.filename().string(), {os_error_text(err)});
}

std::size_t remove_abandoned_partials(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  const int dir_fd = ::dirfd(dir);
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(kPartialPrefix) || name.size() == kPartialPrefix.size()) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - changed < kAbandonedAfter) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat opened {};
    // Removed only while this process holds the lock, and only the very file that was locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_ino == st.st_ino &&
        opened.st_dev == st.st_dev && ::unlinkat(dir_fd, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void remove_partials_at_exit() noexcept {
  PartialTable& table = partial_table();
  std::lock_guard guard(table.lock);
  table.ending = true;
  for (const auto& [maker, partial] : table.making) ::unlink(partial.c_str());
  table.making.clear();
}

}  // namespace morvane::files
