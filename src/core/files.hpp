// File helpers shared by every area: whole-file reads, crash-safe writes, temporary files.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::files {

namespace fs = std::filesystem;

// The whole file as bytes, or nothing when it cannot be read (missing, a folder, no access).
// Only regular files are read (links to them are followed): a named pipe, socket or device at
// the path counts as unreadable, and opening it never waits.
std::optional<std::string> read_file(const fs::path& path);

// The whole file as bytes; throws Error "couldn't read <path>" with the system's reason ("not a
// regular file" for a pipe, socket or device), reading only regular files as read_file does.
std::string read_whole_file(const fs::path& path);

// Whether anything (a file, a folder, a link, even a broken one) stands at the path; links are
// not followed. A path that can't be looked at counts as free.
bool entry_exists(const fs::path& path);

// Writes `data` to `path` crash-safely: a temporary file made with mkstemp in the same folder is
// written, flushed (fsync) and renamed over the target, then the folder is synced. A crash leaves
// the old or the new file, never half of one. Throws Error on failure (the target is untouched).
void write_file_atomic(const fs::path& path, std::string_view data, unsigned mode = 0644);

// Flushes a folder's entries (a rename or a new file in it) to the disk: fsync on the folder
// itself. The empty path means the current folder. Best effort: a folder that can't be opened is
// left as it is.
void sync_folder(const fs::path& folder);

// Writes all of `data` to the open descriptor, retrying short and interrupted writes. Answers 0,
// or the errno of the write that failed.
int write_fully(int fd, std::string_view data);

// Appends one record with a single write(2) call (O_APPEND), so concurrent appenders never
// interleave inside a record. Throws Error on failure.
void append_record(const fs::path& path, std::string_view record);

// A fresh private folder (mkdtemp, mode 0700) under `parent` (default: the system temp folder),
// removed with everything in it when the object dies.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "morvane-", const fs::path& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  const fs::path& path() const { return path_; }
  // Keeps the folder: the destructor no longer removes it.
  fs::path release();

 private:
  fs::path path_;
};

}  // namespace morvane::files
