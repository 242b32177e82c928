// The preview servers' answers kept in memory: a page with the bridge script injected, or any
// other file, per version of the file it was made from, so that a page requested again is served
// without reading, decoding or copying it again. Files at a revision are kept the same way, keyed
// by the commit they were read from.
#pragma once
#include <cstddef>
#include <string_view>

#include "core/user_folder.hpp"
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvane::servers {

// What tells one content of a file from another without reading it: the file's identity on its
// device, its size and its modification and status-change times (nanoseconds). The status-change
// time catches a rewrite that put an old modification time back (a copy that keeps times).
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// The version of the regular file at `path` (links followed); nothing when it is missing or not
// a regular file.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// A regular file read whole together with the version its bytes belong to.
struct VersionedFile {
  std::string bytes;
  FileVersion version;
  // False when the file changed so recently that a later write could leave the same version
  // behind (timestamps advance in steps): such bytes are served but not kept.
  bool settled = false;
};

// Reads the regular file `name` beneath `folder` as UserFolder::read does (links followed only
// while they stay beneath it, never waiting on a FIFO, at most `max_bytes`): nothing when it is
// missing; throws Error "couldn't read <name>" with the reason when it can't be read so.
std::optional<VersionedFile> read_versioned_file(const files::UserFolder& folder, std::string_view name,
                                                 std::size_t max_bytes);

// A kept answer body and its content type.
struct CachedBody {
  std::shared_ptr<const std::string> body;
  std::string content_type;
};

// A bounded, least-recently-used map from a key and a file version to a body. Thread-safe.
class BodyCache {
 public:
  BodyCache(std::size_t max_bytes, std::size_t max_entries, std::size_t max_entry_bytes);

  // The body kept under `key` when it was made from exactly `version`; an entry of another
  // version is dropped.
  std::optional<CachedBody> find(const std::string& key, const FileVersion& version);
  // Keeps `body` under `key` (replacing what was there), evicting the least recently used
  // entries past the bounds. A body larger than the entry bound is not kept.
  void store(const std::string& key, const FileVersion& version, CachedBody body);

  std::size_t bytes() const;
  std::size_t entries() const;

 private:
  struct Entry {
    std::string key;
    FileVersion version;
    CachedBody body;
  };
  void drop(std::list<Entry>::iterator it);

  const std::size_t max_bytes_;
  const std::size_t max_entries_;
  const std::size_t max_entry_bytes_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace morvane::servers
