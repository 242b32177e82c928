#include "servers/page_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/error.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;

namespace {

// How long after its last change a file's bytes are not kept. File times advance in steps of
// the kernel's clock tick (a few milliseconds) or coarser on some file systems, so two writes
// inside one step can leave the same times; a file left alone this long has had its last such
// write.
constexpr std::int64_t kSettleNs = 1'000'000'000;

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileVersion version_of(const struct stat& st) {
  FileVersion v;
  v.device = static_cast<std::uint64_t>(st.st_dev);
  v.inode = static_cast<std::uint64_t>(st.st_ino);
  v.size = static_cast<std::int64_t>(st.st_size);
  v.mtime_ns = ns_of(st.st_mtim);
  v.ctime_ns = ns_of(st.st_ctim);
  return v;
}

std::int64_t now_ns() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<FileVersion> file_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return version_of(st);
}

std::optional<VersionedFile> read_versioned_file(const files::UserFolder& folder, std::string_view name,
                                                 std::size_t max_bytes) {
  const std::int64_t started = now_ns();
  Fd file;
  file.fd = folder.open_to_read(name, max_bytes, true);
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::nullopt;
  VersionedFile out;
  out.version = version_of(st);
  out.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.bytes.size()) {
      // It grew meanwhile: read on up to the bound, never past it.
      if (filled >= max_bytes) {
        char probe = 0;
        ssize_t more = 0;
        do more = ::read(file.fd, &probe, 1);
        while (more < 0 && errno == EINTR);
        if (more == 0) break;
        throw Error("couldn't read " + folder.shown(name),
                    {"it is larger than " + files::size_limit_text(max_bytes)});
      }
      out.bytes.resize(std::min(filled + 64 * 1024, max_bytes));
    }
    ssize_t n = ::read(file.fd, out.bytes.data() + filled, out.bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("couldn't read " + folder.shown(name), {os_error_text(errno)});
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.bytes.resize(filled);
  // Kept only when nothing can have changed it unseen: the times are older than the read by more
  // than a step, and the file still has the version it had when the read began.
  struct stat after {};
  out.settled = ::fstat(file.fd, &after) == 0 && version_of(after) == out.version &&
                static_cast<std::int64_t>(filled) == out.version.size &&
                out.version.mtime_ns + kSettleNs < started && out.version.ctime_ns + kSettleNs < started;
  return out;
}

BodyCache::BodyCache(std::size_t max_bytes, std::size_t max_entries, std::size_t max_entry_bytes)
    : max_bytes_(max_bytes), max_entries_(max_entries), max_entry_bytes_(max_entry_bytes) {}

std::optional<CachedBody> BodyCache::find(const std::string& key, const FileVersion& version) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  if (!(it->second->version == version)) {
    drop(it->second);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, it->second);
  return it->second->body;
}

void BodyCache::store(const std::string& key, const FileVersion& version, CachedBody body) {
  if (!body.body) return;
  const std::size_t size = body.body->size() + key.size();
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) drop(it->second);
  if (size > max_entry_bytes_ || size > max_bytes_ || max_entries_ == 0) return;
  while (!order_.empty() && (bytes_ + size > max_bytes_ || order_.size() >= max_entries_)) {
    drop(std::prev(order_.end()));
  }
  order_.push_front(Entry{key, version, std::move(body)});
  index_.emplace(key, order_.begin());
  bytes_ += size;
}

void BodyCache::drop(std::list<Entry>::iterator it) {
  bytes_ -= it->body.body->size() + it->key.size();
  index_.erase(it->key);
  order_.erase(it);
}

std::size_t BodyCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t BodyCache::entries() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace morvane::servers
