#include "core/user_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"

namespace morvane::files {

namespace {

constexpr std::string_view kMark = ".morvane-tmp-";
constexpr std::size_t kRandomLetters = 6;
// A temporary's name must fit NAME_MAX with the mark and the dot: a long target's name is cut.
constexpr std::size_t kMaxNamePart = 255 - 1 - kMark.size() - kRandomLetters;
// A batch syncs what it holds once it holds this many (well under the descriptor limit).
constexpr std::size_t kBatchFiles = 256;
// Records are small; anything longer isn't one of the program's.
constexpr std::size_t kMaxRecord = 8192;
// A record still being filled in is at most this old.
constexpr auto kUnfinishedRecordAge = std::chrono::seconds(60);

bool all_alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

bool ends_with_marked(std::string_view name, std::string_view mark) {
  if (name.size() < 1 + 1 + mark.size() + kRandomLetters || name.front() != '.') return false;
  return name.substr(name.size() - kRandomLetters - mark.size(), mark.size()) == mark &&
         all_alnum(name.substr(name.size() - kRandomLetters));
}

std::string random_letters(std::size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(bytes + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // No random source: the clock and a counter still give a name nobody else picks.
      static std::atomic<std::uint64_t> counter{0};
      std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (counter.fetch_add(1) << 40) ^ static_cast<std::uint64_t>(::getpid());
      for (; got < n; ++got, v /= 62) bytes[got] = static_cast<unsigned char>(v % 62);
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  std::string out(n, 'a');
  for (std::size_t i = 0; i < n; ++i) out[i] = kAlphabet[bytes[i] % 62];
  return out;
}


// The user's words for the reason an errno gives.
std::string reason_text(int err) {
  switch (err) {
    case ELOOP:
      return "it is a link";
    case ENOTDIR:
      return "it isn't a folder";
    case EXDEV:
      return "it leads out of its folder";
    default:
      return os_error_text(err);
  }
}

// Error codes of our own, beside the system's.
constexpr int kNotARegularFile = -1;
constexpr int kNotFolder = -2;
constexpr int kBadName = -3;
constexpr int kTooLarge = -4;
constexpr int kIsFolder = -5;

std::string reason_for(int err, std::size_t max_bytes = 0) {
  switch (err) {
    case kNotARegularFile:
      return "it isn't a regular file";
    case kNotFolder:
      return "it isn't a folder";
    case kBadName:
      return "it leads out of its folder";
    case kTooLarge:
      return "it is larger than " + size_limit_text(max_bytes);
    case kIsFolder:
      return "it is a folder";
    default:
      return reason_text(err);
  }
}

[[noreturn]] void fail_as(const std::string& what, int err, std::size_t max_bytes = 0) {
  throw Error(what, {reason_for(err, max_bytes)});
}

// Whether `name` is made of plain components only.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Splits "a/b/c" into "a/b" and "c".
std::pair<std::string_view, std::string_view> split_last(std::string_view name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view{}, name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

std::atomic<bool> openat2_missing{false};

// Opens `name` beneath `dir`: no link anywhere (or, with `links_inside`, only links that stay
// beneath), no "..". A descriptor, or -1 with errno set.
int open_beneath(int dir, std::string_view name, int flags, unsigned mode, bool links_inside) {
  const std::string path(name);
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links_inside ? 0 : RESOLVE_NO_SYMLINKS);
    for (;;) {
      long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      // A link written as an absolute path counts as leading out for the kernel, even when it
      // names a file beneath the folder: such a link is followed and its real place checked below.
      if (errno == EXDEV && links_inside) break;
      if (errno != ENOSYS && errno != EPERM) return -1;
      // A kernel (or a sandbox) without openat2: the walk below.
      openat2_missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
  if (links_inside) {
    // Followed, then checked: the real place must lie beneath the folder's real place.
    int fd = ::openat(dir, path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    auto real = [](int f) {
      std::error_code ec;
      return fs::read_symlink("/proc/self/fd/" + std::to_string(f), ec).string();
    };
    const std::string root = real(dir);
    const std::string at = real(fd);
    if (root.empty() || at.size() <= root.size() || at.compare(0, root.size(), root) != 0 ||
        (root != "/" && at[root.size()] != '/')) {
      ::close(fd);
      errno = EXDEV;
      return -1;
    }
    return fd;
  }
  int cur = dir;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    int next = last ? ::openat(cur, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                    : ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (cur != dir) ::close(cur);
    if (next < 0) {
      errno = err;
      return -1;
    }
    if (last) return next;
    cur = next;
    start = slash + 1;
  }
}

struct stat fstat_or_zero(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};
  return st;
}

// Removes `name` in `dir`, a folder with all it holds, never following a link. 0 or an errno.
int remove_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno;
  DIR* d = ::fdopendir(sub);
  if (d == nullptr) {
    int e = errno;
    ::close(sub);
    return e;
  }
  int err = 0;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(d)) {
    std::string_view n(entry->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  for (const auto& n : names) {
    if (int e = remove_at(::dirfd(d), n); e != 0 && err == 0) err = e;
  }
  ::closedir(d);
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && err == 0) err = errno;
  return err;
}

// ---- the record of live temporaries ----

std::optional<fs::path> records_folder() {
  auto data = paths::app_data_dir();
  if (!data) return std::nullopt;
  return *data / "temporaries";
}

int open_records_folder(bool make) {
  auto folder = records_folder();
  if (!folder) return -1;
  int fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || !make) return fd;
  std::error_code ec;
  fs::create_directories(*folder, ec);
  ::chmod(folder->c_str(), 0700);
  return ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string real_path_of(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// One line: "<device> <inode> [<inode> ...]\t<path>", or "-\t<path>" while the entry is being
// made (a maker killed then leaves at most an empty file or folder there).
std::string record_text(const struct stat& st, const std::vector<ino_t>& more, const std::string& path) {
  std::string out = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                    std::to_string(static_cast<unsigned long long>(st.st_ino));
  for (ino_t i : more) out += " " + std::to_string(static_cast<unsigned long long>(i));
  out += "\t" + path + "\n";
  return out;
}

std::string pending_record_text(const std::string& path) { return "-\t" + path + "\n"; }

struct Record {
  dev_t dev = 0;
  std::vector<ino_t> inodes;  // none: the entry was being made
  std::string path;
};

std::optional<Record> parse_record(std::string_view text) {
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  text = text.substr(0, line_end);
  std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  Record r;
  r.path = std::string(text.substr(tab + 1));
  std::string numbers(text.substr(0, tab));
  if (numbers == "-") {
    if (r.path.empty() || r.path.front() != '/') return std::nullopt;
    return r;
  }
  std::size_t pos = 0;
  bool first = true;
  while (pos < numbers.size()) {
    std::size_t space = numbers.find(' ', pos);
    std::string part = numbers.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long long v = std::stoull(part);
    if (first) r.dev = static_cast<dev_t>(v);
    else r.inodes.push_back(static_cast<ino_t>(v));
    first = false;
    if (space == std::string::npos) break;
    pos = space + 1;
  }
  if (r.inodes.empty() || r.path.empty() || r.path.front() != '/') return std::nullopt;
  return r;
}

// Writes the record of a temporary and locks it for the temporary's life. It is made before the
// temporary (naming its path, as being made) and completed with the entry's inode once that
// exists, so no temporary of the program ever stands without its record. The descriptor and the
// record's name, or -1 when no record can be kept (the temporary then stays unknown to cleaners,
// which leave it alone).
int make_record(const std::string& text, std::string& name_out) {
  int dir = open_records_folder(true);
  if (dir < 0) return -1;
  const auto write_text = [&](int fd) {
    // Only this process has the new file: the lock is never refused.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return files::write_fully(fd, text) == 0;
  };
  int fd = -1;
  std::string name;
  // The record is made unnamed, locked and filled, and only then given its name: a maker killed
  // at any moment leaves either no record or a whole, unlocked one, never an empty file that
  // no cleaner can tell from one still being written.
  int unnamed = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 && write_text(unnamed)) {
    const std::string proc = "/proc/self/fd/" + std::to_string(unnamed);
    for (int tries = 0; tries < 100; ++tries) {
      name = random_letters(12) + ".rec";
      if (::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        fd = unnamed;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (fd < 0 && unnamed >= 0) ::close(unnamed);
  if (fd < 0) {
    // A file system without unnamed files (or without /proc): made under its name, then filled.
    // A cleaner that opened it in between finds it empty and, being young, leaves it.
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
      name = random_letters(12) + ".rec";
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd >= 0) write_text(fd);
  }
  ::close(dir);
  if (fd < 0) return -1;
  name_out = name;
  return fd;
}

// Replaces the record's text: the new text is written over the old, then the file is cut to it,
// so at every moment its first line is a whole record (the old one or the new one).
void rewrite_record(int fd, const std::string& text) {
  if (fd < 0) return;
  std::string_view rest = text;
  off_t at = 0;
  while (!rest.empty()) {
    ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  (void)!::ftruncate(fd, at);
}

void drop_record(int fd, const std::string& name) {
  if (fd < 0) return;
  int dir = open_records_folder(false);
  if (dir >= 0) {
    ::unlinkat(dir, name.c_str(), 0);
    ::close(dir);
  }
  ::close(fd);
}

std::once_flag first_temporary;

}  // namespace

// ---- names ----

std::string size_limit_text(std::size_t max_bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (max_bytes >= kMiB && max_bytes % kMiB == 0) return std::to_string(max_bytes / kMiB) + " MiB";
  return std::to_string(max_bytes) + " bytes";
}

bool is_temporary_name(std::string_view name) { return ends_with_marked(name, kMark); }

bool is_old_temporary_name(std::string_view name) { return ends_with_marked(name, ".tmp-"); }

// ---- SyncBatch ----

SyncBatch::~SyncBatch() {
  for (int fd : fds_) ::close(fd);
}

void SyncBatch::add(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !held_.emplace(st.st_dev, st.st_ino).second) {
    ::close(fd);
    return;
  }
  fds_.push_back(fd);
  if (fds_.size() >= kBatchFiles) flush(true);
}

void SyncBatch::flush(bool close_all) {
  int err = 0;
  // The writeback of every file starts first, so the waits below overlap instead of queueing.
  for (int fd : fds_) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (int fd : fds_) {
    if (::fsync(fd) != 0 && err == 0 && errno != EINVAL) err = errno;
    if (close_all) ::close(fd);
  }
  if (close_all) {
    fds_.clear();
    held_.clear();
  }
  if (err != 0) throw Error("couldn't save the files", {os_error_text(err)});
}

void SyncBatch::finish() { flush(true); }

// ---- UserFolder ----

UserFolder::UserFolder(int fd, fs::path path, std::string shown, std::shared_ptr<SyncBatch> batch)
    : fd_(fd), path_(std::move(path)), shown_(std::move(shown)), batch_(std::move(batch)) {}

UserFolder::UserFolder(UserFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      path_(std::move(o.path_)),
      shown_(std::move(o.shown_)),
      batch_(std::move(o.batch_)),
      building_(o.building_) {}

UserFolder& UserFolder::operator=(UserFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    shown_ = std::move(o.shown_);
    batch_ = std::move(o.batch_);
    building_ = o.building_;
  }
  return *this;
}

UserFolder::~UserFolder() {
  if (fd_ >= 0) ::close(fd_);
}

UserFolder UserFolder::open(const fs::path& path, std::string shown) {
  const std::string named = shown.empty() ? path.string() : shown;
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_as("couldn't open " + named, errno);
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return UserFolder(fd, ec ? path : abs, std::move(shown), nullptr);
}

UserFolder UserFolder::open_or_make(const fs::path& path, std::string shown) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) fs::create_directories(path, ec);
  return open(path, std::move(shown));
}

std::string UserFolder::shown(std::string_view name) const {
  if (shown_.empty()) return std::string(name);
  if (name.empty()) return shown_;
  return shown_ + (shown_.back() == '/' ? "" : "/") + std::string(name);
}

UserFolder UserFolder::with_batch(std::shared_ptr<SyncBatch> batch) const {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail_as("couldn't open " + shown({}), errno);
  UserFolder out(fd, path_, shown_, std::move(batch));
  out.building_ = building_;
  return out;
}

UserFolder UserFolder::folder(std::string_view name, bool make) const {
  if (name.empty()) return with_batch(batch_);
  if (!plain_name(name)) fail_as("couldn't open " + shown(name), kBadName);
  int cur = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (cur < 0) fail_as("couldn't open " + shown(name), errno);
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    const std::string part(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    int next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && make) {
      if (::mkdirat(cur, part.c_str(), 0755) == 0 || errno == EEXIST) {
        next = ::openat(cur, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0 && batch_) {
          // The new folder's entry in its parent, and its own entries later.
          int parent = ::fcntl(cur, F_DUPFD_CLOEXEC, 0);
          if (parent >= 0) batch_->add(parent);
        }
      }
    }
    const int err = errno;
    if (next < 0) {
      ::close(cur);
      // O_DIRECTORY|O_NOFOLLOW on a link answers ENOTDIR: say what stands there.
      struct stat st {};
      int shown_err = err;
      if (err == ENOTDIR) {
        const std::string so_far(name.substr(0, slash == std::string_view::npos ? name.size() : slash));
        int walked = open_beneath(fd_, so_far, O_PATH | O_NOFOLLOW, 0, false);
        if (walked >= 0) {
          if (::fstat(walked, &st) == 0 && S_ISLNK(st.st_mode)) shown_err = ELOOP;
          ::close(walked);
        } else if (errno == ELOOP) {
          shown_err = ELOOP;
        }
      }
      fail_as("couldn't open " + shown(name), shown_err);
    }
    ::close(cur);
    cur = next;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  UserFolder out(cur, path_ / std::string(name), shown(name), batch_);
  out.building_ = building_;
  return out;
}

std::optional<struct stat> UserFolder::stat(std::string_view name) const {
  if (name.empty()) return fstat_or_zero(fd_);
  if (!plain_name(name)) return std::nullopt;
  auto [parent, leaf] = split_last(name);
  int dir = fd_;
  if (!parent.empty()) {
    dir = open_beneath(fd_, parent, O_RDONLY | O_DIRECTORY, 0, false);
    if (dir < 0) return std::nullopt;
  }
  struct stat st {};
  const bool found = ::fstatat(dir, std::string(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (dir != fd_) ::close(dir);
  if (!found) return std::nullopt;
  return st;
}

EntryKind UserFolder::kind(std::string_view name) const {
  auto st = stat(name);
  if (!st) return EntryKind::missing;
  if (S_ISREG(st->st_mode)) return EntryKind::file;
  if (S_ISDIR(st->st_mode)) return EntryKind::folder;
  if (S_ISLNK(st->st_mode)) return EntryKind::link;
  return EntryKind::other;
}

std::vector<std::string> UserFolder::list(std::string_view name) const {
  UserFolder sub = folder(name);
  int fd = ::fcntl(sub.fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail_as("couldn't open " + shown(name), errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    fail_as("couldn't open " + shown(name), e);
  }
  ::rewinddir(d);
  std::vector<std::string> out;
  while (dirent* entry = ::readdir(d)) {
    std::string_view n(entry->d_name);
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

int UserFolder::open_to_read(std::string_view name, std::size_t max_bytes, bool links_inside) const {
  const std::string what = "couldn't read " + shown(name);
  if (!plain_name(name)) fail_as(what, kBadName);
  int fd = open_beneath(fd_, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | (links_inside ? 0 : O_NOFOLLOW), 0,
                        links_inside);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    fail_as(what, errno);
  }
  struct stat st = fstat_or_zero(fd);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail_as(what, kNotARegularFile);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    fail_as(what, kTooLarge, max_bytes);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> UserFolder::read_if_present(std::string_view name, std::size_t max_bytes,
                                                       bool links_inside) const {
  const std::string what = "couldn't read " + shown(name);
  const int fd = open_to_read(name, max_bytes, links_inside);
  if (fd < 0) return std::nullopt;
  const struct stat st = fstat_or_zero(fd);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // A file that grows while it is read stops at the bound as well.
  int err = read_to_end(fd, out, max_bytes);
  if (err == EFBIG) err = kTooLarge;
  if (err != 0) fail_as(what, err, max_bytes);
  return out;
}

std::string UserFolder::read(std::string_view name, std::size_t max_bytes, bool links_inside) const {
  auto bytes = read_if_present(name, max_bytes, links_inside);
  if (!bytes) fail_as("couldn't read " + shown(name), ENOENT);
  return std::move(*bytes);
}

namespace {

// The quiet readers' open: a regular file at a plain name beneath `dir`, never through a link
// and never waiting on a FIFO; its descriptor (blocking again, for the reads) and its stat, or -1.
int open_regular_quietly(int dir, std::string_view name, struct stat& st) {
  if (!plain_name(name)) return -1;
  int fd = open_beneath(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0, false);
  if (fd < 0) return -1;
  st = fstat_or_zero(fd);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::optional<std::string> UserFolder::read_while(
    std::string_view name, std::size_t max_bytes,
    const std::function<bool(std::string_view read_so_far)>& more) const noexcept {
  try {
    struct stat st {};
    int fd = open_regular_quietly(fd_, name, st);
    if (fd < 0) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      ::close(fd);
      return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || out.size() + static_cast<std::size_t>(n) > max_bytes) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (!more(out)) break;
    }
    ::close(fd);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> UserFolder::read_tail(std::string_view name, std::size_t max_bytes) const noexcept {
  try {
    struct stat st {};
    int fd = open_regular_quietly(fd_, name, st);
    if (fd < 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const off_t from = size > max_bytes ? static_cast<off_t>(size - max_bytes) : 0;
    if (from > 0 && ::lseek(fd, from, SEEK_SET) != from) {
      ::close(fd);
      return std::nullopt;
    }
    std::string out;
    char buf[65536];
    // Stops at the bound even when the file grows while it is read.
    while (out.size() < max_bytes) {
      ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> UserFolder::read_or_none(std::string_view name, std::size_t max_bytes) const noexcept {
  try {
    return read_if_present(name, max_bytes);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// Copies the rest of `in` to `out`; 0 or the errno.
int copy_fd(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int e = write_fully(out, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
  }
}

}  // namespace

// Where a file `name` is written: its folder (which must exist) and its last component.
struct UserFolder::Place {
  UserFolder dir;
  std::string leaf;
};

UserFolder::Place UserFolder::place_of(std::string_view name, const std::string& what) const {
  if (!plain_name(name)) fail_as(what, kBadName);
  auto [parent, leaf] = split_last(name);
  if (parent.empty()) return Place{with_batch(batch_), std::string(leaf)};
  try {
    return Place{folder(parent), std::string(leaf)};
  } catch (const Error& e) {
    throw Error(what, {e.causes().empty() ? error_text(e) : e.causes().front()});
  }
}

void UserFolder::write_with(std::string_view name, const std::string& what, unsigned mode,
                            const std::function<int(int fd)>& fill) const {
  Place at = place_of(name, what);
  struct stat st {};
  if (::fstatat(at.dir.fd_, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    fail_as(what, kIsFolder);
  }
  if (building_) {
    // A folder being built is the program's own until it is swapped in: its files are written in
    // place (a crash leaves the whole fresh folder, which goes as one leftover). A link there is
    // still never written through.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(at.dir.fd_, at.leaf.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
      // Written before in this build: the entry goes (a link itself, never its target) first.
      if (::unlinkat(at.dir.fd_, at.leaf.c_str(), 0) != 0 && errno != ENOENT) fail_as(what, errno);
      fd = ::openat(at.dir.fd_, at.leaf.c_str(), flags, mode);
    }
    if (fd < 0) fail_as(what, errno);
    int err = fill(fd);
    if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      fail_as(what, err);
    }
    if (batch_) batch_->add(fd);
    else ::close(fd);
    return;
  }
  Temporary tmp(at.dir, at.leaf, Temporary::Kind::file, mode);
  int err = fill(tmp.file_fd());
  if (err == 0 && ::fchmod(tmp.file_fd(), mode) != 0) err = errno;
  if (err == 0 && !batch_ && ::fsync(tmp.file_fd()) != 0) err = errno;
  if (err != 0) fail_as(what, err);
  if (batch_) {
    int keep = ::fcntl(tmp.file_fd(), F_DUPFD_CLOEXEC, 0);
    if (keep >= 0) batch_->add(keep);
  }
  tmp.rename_over(at.leaf);
  at.dir.sync_entries();
}

void UserFolder::write(std::string_view name, std::string_view data, unsigned mode) const {
  write_with(name, "couldn't write " + shown(name), mode, [&](int fd) { return write_fully(fd, data); });
}

void UserFolder::copy_in(std::string_view name, const UserFolder& from, std::string_view from_name) const {
  const std::string what = "couldn't copy " + from.shown(from_name);
  if (!plain_name(from_name)) fail_as(what, kBadName);
  int in = open_beneath(from.fd_, from_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0, false);
  if (in < 0) fail_as(what, errno);
  struct stat st = fstat_or_zero(in);
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    fail_as(what, kNotARegularFile);
  }
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
  try {
    write_with(name, what, st.st_mode & 0777, [&](int out) { return copy_fd(in, out); });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

void UserFolder::append(std::string_view name, std::string_view record) const {
  const std::string what = "couldn't write " + shown(name);
  Place at = place_of(name, what);
  int fd = ::openat(at.dir.fd_, at.leaf.c_str(),
                    O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) fail_as(what, errno == ENXIO ? kNotARegularFile : errno);
  struct stat st = fstat_or_zero(fd);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    fail_as(what, kNotARegularFile);
  }
  if (st.st_nlink > 1) {
    // A file with other hard links is shared with names elsewhere, which must not grow: its bytes
    // are copied into a new file of this folder that takes the name (as a write replaces it), and
    // the record goes there. The other names keep the old bytes.
    try {
      at.dir.write_with(at.leaf, what, st.st_mode & 0777, [&](int out) { return copy_fd(fd, out); });
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    fd = ::openat(at.dir.fd_, at.leaf.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_as(what, errno == ENXIO ? kNotARegularFile : errno);
    st = fstat_or_zero(fd);
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      fail_as(what, kNotARegularFile);
    }
  }
  std::string joined;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    joined.reserve(record.size() + 1);
    joined += '\n';
    joined += record;
    record = joined;
  }
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) fail_as(what, err);
  if (static_cast<std::size_t>(n) != record.size()) throw Error(what, {"short write"});
}

void UserFolder::sync_entries() const {
  if (batch_) {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) batch_->add(fd);
    return;
  }
  ::fsync(fd_);
}

void UserFolder::replace_folder(std::string_view name,
                                const std::function<void(const UserFolder& fresh)>& fill) const {
  const std::string what = "couldn't replace " + shown(name);
  Place at = place_of(name, what);
  Temporary tmp(at.dir, at.leaf, Temporary::Kind::folder, 0755);
  int fresh_fd = ::openat(at.dir.fd_, tmp.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fresh_fd < 0) fail_as(what, errno);
  auto batch = std::make_shared<SyncBatch>();
  {
    UserFolder fresh(fresh_fd, at.dir.path_ / tmp.name(), shown(name), batch);
    fresh.building_ = true;
    fill(fresh);
    fresh.sync_entries();
  }
  batch->finish();
  tmp.swap_in(at.leaf, what);
  at.dir.sync_entries();
}

std::string UserFolder::rename_into_free(const UserFolder& from, std::string_view from_name,
                                         const std::function<std::string(int)>& name_for, int first) const {
  const std::string what = "couldn't save " + shown(name_for(first));
  if (!plain_name(from_name) || from_name.find('/') != std::string_view::npos) fail_as(what, kBadName);
  const std::string source(from_name);
  for (int n = first;; ++n) {
    const std::string name = name_for(n);
    if (!plain_name(name) || name.find('/') != std::string_view::npos) fail_as(what, kBadName);
    if (::renameat2(from.fd_, source.c_str(), fd_, name.c_str(), RENAME_NOREPLACE) == 0) {
      sync_entries();
      return name;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // No RENAME_NOREPLACE on this file system: a hard link is made only where nothing stands.
      if (::linkat(from.fd_, source.c_str(), fd_, name.c_str(), 0) == 0) {
        ::unlinkat(from.fd_, source.c_str(), 0);
        sync_entries();
        return name;
      }
      err = errno;
    }
    if (err != EEXIST) fail_as(what, err);
  }
}

std::string UserFolder::build_into_free(const std::function<std::string(int)>& name_for,
                                        const std::function<void(const UserFolder& fresh)>& fill) const {
  const std::string first = name_for(1);
  const std::string what = "couldn't save " + shown(first);
  if (!plain_name(first) || first.find('/') != std::string::npos) fail_as(what, kBadName);
  Temporary tmp(*this, first, Temporary::Kind::folder, 0755);
  int fresh_fd = ::openat(fd_, tmp.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fresh_fd < 0) fail_as(what, errno);
  auto batch = std::make_shared<SyncBatch>();
  {
    UserFolder fresh(fresh_fd, path_ / tmp.name(), shown(first), batch);
    fresh.building_ = true;
    fill(fresh);
    fresh.sync_entries();
  }
  batch->finish();
  const std::string taken = rename_into_free(*this, tmp.name(), name_for);
  tmp.keep();
  return taken;
}

void UserFolder::move(std::string_view from_name, std::string_view to_name) const {
  const std::string what = "couldn't move " + shown(from_name);
  Place from = place_of(from_name, what);
  Place to = place_of(to_name, what);
  struct stat st {};
  if (::fstatat(from.dir.fd_, from.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail_as(what, errno);
  struct stat there {};
  if (::fstatat(to.dir.fd_, to.leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    fail_as(what, kIsFolder);
  }
  if (::renameat(from.dir.fd_, from.leaf.c_str(), to.dir.fd_, to.leaf.c_str()) != 0) fail_as(what, errno);
  to.dir.sync_entries();
  if (from.dir.fd_ != to.dir.fd_) from.dir.sync_entries();
}

void UserFolder::remove(std::string_view name) const {
  const std::string what = "couldn't remove " + shown(name);
  Place at = place_of(name, what);
  if (int err = remove_at(at.dir.fd_, at.leaf)) fail_as(what, err);
}

void UserFolder::move_in(const UserFolder& from, std::string_view from_name, std::string_view name,
                         bool replace) const {
  const std::string what = "couldn't save " + shown(name);
  Place at = place_of(name, what);
  struct stat st {};
  if (replace && ::fstatat(at.dir.fd_, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    fail_as(what, kIsFolder);
  }
  const std::string source(from_name);
  if (::renameat2(from.fd_, source.c_str(), at.dir.fd_, at.leaf.c_str(), replace ? 0 : RENAME_NOREPLACE) != 0) {
    if (replace || errno != EINVAL) fail_as(what, errno);
    // No RENAME_NOREPLACE on this file system: a hard link is made only where nothing stands.
    if (::linkat(from.fd_, source.c_str(), at.dir.fd_, at.leaf.c_str(), 0) != 0) fail_as(what, errno);
    ::unlinkat(from.fd_, source.c_str(), 0);
  }
  at.dir.sync_entries();
}

UserFolder UserFolder::staging(const Temporary& staging, std::shared_ptr<SyncBatch> batch) {
  const std::string what = "couldn't open " + staging.name();
  const int fd = ::openat(staging.dir_fd_, staging.name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail_as(what, errno);
  UserFolder out(fd, staging.dir_path_ / staging.name_, staging.name_, std::move(batch));
  out.building_ = true;
  return out;
}

bool UserFolder::remove_if_empty(std::string_view name) const noexcept {
  try {
    Place at = place_of(name, "couldn't remove " + shown(name));
    return ::unlinkat(at.dir.fd_, at.leaf.c_str(), AT_REMOVEDIR) == 0;
  } catch (...) {
    return false;
  }
}

// ---- Temporary ----

Temporary::Temporary(const UserFolder& folder, std::string_view target_name, Kind kind, unsigned mode) {
  remove_abandoned_temporaries_once();
  const std::string what = "couldn't write " + folder.shown(target_name);
  if (target_name.empty() || target_name.find('/') != std::string_view::npos) fail_as(what, kBadName);
  dir_fd_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (dir_fd_ < 0) fail_as(what, errno);
  dir_path_ = folder.path();
  const std::string part(target_name.substr(0, kMaxNamePart));
  const std::string dir_real = real_path_of(dir_fd_);
  const bool recorded = !dir_real.empty() && dir_real.front() == '/';
  int err = EEXIST;
  for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
    name_ = "." + part + std::string(kMark) + random_letters(kRandomLetters);
    const std::string path = (fs::path(dir_real) / name_).string();
    if (recorded && record_fd_ < 0) record_fd_ = make_record(pending_record_text(path), record_name_);
    else if (record_fd_ >= 0) rewrite_record(record_fd_, pending_record_text(path));
    err = 0;
    if (kind == Kind::file) {
      file_fd_ = ::openat(dir_fd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
      if (file_fd_ < 0) err = errno;
    } else if (::mkdirat(dir_fd_, name_.c_str(), 0700) == 0) {
      ::fchmodat(dir_fd_, name_.c_str(), mode & 07777, 0);
    } else {
      err = errno;
    }
  }
  if (err != 0) {
    forget_record();
    ::close(dir_fd_);
    dir_fd_ = -1;
    done_ = true;
    fail_as(what, err);
  }
  struct stat st {};
  if (record_fd_ >= 0 && ::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    rewrite_record(record_fd_, record_text(st, {}, (fs::path(dir_real) / name_).string()));
    record_stat_ = st;
  }
}

Temporary Temporary::beside(const fs::path& target, Kind kind, unsigned mode) {
  UserFolder folder = UserFolder::open(target.parent_path(), target.parent_path().string());
  return Temporary(folder, target.filename().string(), kind, mode);
}

Temporary::Temporary(Temporary&& o) noexcept
    : record_stat_(o.record_stat_),
      dir_fd_(std::exchange(o.dir_fd_, -1)),
      dir_path_(std::move(o.dir_path_)),
      name_(std::move(o.name_)),
      file_fd_(std::exchange(o.file_fd_, -1)),
      record_fd_(std::exchange(o.record_fd_, -1)),
      record_name_(std::move(o.record_name_)),
      done_(std::exchange(o.done_, true)) {}

Temporary::~Temporary() {
  if (file_fd_ >= 0) ::close(file_fd_);
  if (!done_ && dir_fd_ >= 0) remove_at(dir_fd_, name_);
  forget_record();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void Temporary::keep() {
  done_ = true;
  forget_record();
}

void Temporary::forget_record() {
  drop_record(record_fd_, record_name_);
  record_fd_ = -1;
}

void Temporary::rename_over(std::string_view target_name) {
  const std::string target(target_name);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    const int err = errno;
    fail_as("couldn't write " + (dir_path_ / target).string(), err);
  }
  done_ = true;
  forget_record();
}

void Temporary::swap_over(std::string_view target_name) {
  swap_in(target_name, "couldn't replace " + (dir_path_ / std::string(target_name)).string());
}

void Temporary::swap_in(std::string_view target_name, const std::string& what) {
  const std::string target(target_name);
  struct stat old {};
  if (::fstatat(dir_fd_, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (::renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_NOREPLACE) == 0) {
      done_ = true;
      forget_record();
      return;
    }
    if (errno != EEXIST && errno != EINVAL) fail_as(what, errno);
    if (errno == EINVAL && ::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) == 0) {
      done_ = true;
      forget_record();
      return;
    }
    if (::fstatat(dir_fd_, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) fail_as(what, errno);
  }
  // Whatever stands at the name now comes to the temporary name: the record takes it in first,
  // so a crash after the exchange leaves it provably ours to remove.
  if (old.st_dev == record_stat_.st_dev) {
    const std::string dir_real = real_path_of(dir_fd_);
    rewrite_record(record_fd_, record_text(record_stat_, {old.st_ino}, (fs::path(dir_real) / name_).string()));
  }
  if (::renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), RENAME_EXCHANGE) == 0) {
    // The old entry now stands at the temporary name; the destructor removes it.
    return;
  }
  if (errno != EINVAL) fail_as(what, errno);
  // A file system without the exchange: the old entry moves to a temporary name of its own first,
  // so a crash in between leaves it there (recorded, removed later) and the new one beside it.
  Temporary aside_slot(*this, target);
  if (::renameat(dir_fd_, target.c_str(), dir_fd_, aside_slot.name_.c_str()) != 0) fail_as(what, errno);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
    const int err = errno;
    ::renameat(dir_fd_, aside_slot.name_.c_str(), dir_fd_, target.c_str());
    aside_slot.done_ = true;
    fail_as(what, err);
  }
  done_ = true;
  forget_record();
}

Temporary::Temporary(const Temporary& beside_of, const std::string& target)
    : dir_fd_(::fcntl(beside_of.dir_fd_, F_DUPFD_CLOEXEC, 0)), dir_path_(beside_of.dir_path_) {
  // A name reserved for the old entry: made as an empty folder, recorded with the old entry's
  // inode, then emptied so the rename can take it.
  struct stat old {};
  ::fstatat(dir_fd_, target.c_str(), &old, AT_SYMLINK_NOFOLLOW);
  for (int tries = 0; tries < 100; ++tries) {
    name_ = "." + target.substr(0, kMaxNamePart) + std::string(kMark) + random_letters(kRandomLetters);
    struct stat st {};
    if (::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
  }
  const std::string dir_real = real_path_of(dir_fd_);
  record_fd_ = make_record(record_text(old, {}, (fs::path(dir_real) / name_).string()), record_name_);
  record_stat_ = old;
}

// ---- the clean-up ----

void remove_abandoned_temporaries_once() noexcept {
  std::call_once(first_temporary, [] { remove_abandoned_temporaries(); });
}

std::size_t remove_abandoned_temporaries() noexcept {
  std::size_t removed = 0;
  try {
    int dir = open_records_folder(false);
    if (dir < 0) return 0;
    int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (d == nullptr) {
      if (listing >= 0) ::close(listing);
      ::close(dir);
      return 0;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(d)) {
      std::string_view n(entry->d_name);
      if (n.ends_with(".rec")) names.emplace_back(n);
    }
    ::closedir(d);
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : names) {
      int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // A live maker holds the lock for the temporary's whole life.
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        continue;
      }
      struct stat st = fstat_or_zero(fd);
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        continue;
      }
      std::string text;
      if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) <= kMaxRecord) {
        text.resize(static_cast<std::size_t>(st.st_size));
        ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      }
      if (text.empty()) {
        // A record its maker hasn't filled in yet (created, not yet locked), or never will.
        const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - changed > kUnfinishedRecordAge) ::unlinkat(dir, name.c_str(), 0);
        ::close(fd);
        continue;
      }
      if (auto record = parse_record(text)) {
        const fs::path path(record->path);
        const std::string leaf = path.filename().string();
        int parent = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat at {};
        if (parent >= 0 && is_temporary_name(leaf) && ::fstatat(parent, leaf.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0) {
          if (record->inodes.empty()) {
            // Killed while making it: only an empty file or an empty folder can be its.
            if ((S_ISREG(at.st_mode) && at.st_size == 0 && ::unlinkat(parent, leaf.c_str(), 0) == 0) ||
                (S_ISDIR(at.st_mode) && ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0)) {
              ++removed;
            }
          } else if (at.st_dev == record->dev &&
                     std::find(record->inodes.begin(), record->inodes.end(), at.st_ino) != record->inodes.end()) {
            if (remove_at(parent, leaf) == 0) ++removed;
          }
        }
        if (parent >= 0) ::close(parent);
      }
      ::unlinkat(dir, name.c_str(), 0);
      ::close(fd);
    }
    ::close(dir);
  } catch (...) {
  }
  return removed;
}

}  // namespace morvane::files
