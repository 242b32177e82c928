// File helpers shared by every area: whole-file reads, crash-safe writes, temporary files.
#pragma once
#include <cstddef>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/user_folder.hpp"

namespace morvane::files {

namespace fs = std::filesystem;

// The whole file as bytes, or nothing when it cannot be read (missing, a folder, no access).
// Only regular files are read (links to them are followed): a named pipe, socket or device at
// the path counts as unreadable, and opening it never waits.
std::optional<std::string> read_file(const fs::path& path);

// The whole file as bytes; throws Error "couldn't read <path>" with the system's reason ("not a
// regular file" for a pipe, socket or device), reading only regular files as read_file does.
std::string read_whole_file(const fs::path& path);

// Reads a file that a teammate or an outside program may have placed: only a regular file, never
// through a link at its last component, and at most `max_bytes` of it. Throws Error "couldn't
// read <path>" with the reason: "it is a link", "it isn't a regular file", "it is larger than
// <n> MiB", or the system's. Opening never blocks (a FIFO is refused, not waited on).
std::string read_regular_file(const fs::path& path, std::size_t max_bytes);

// The same, answering nothing when the file is missing; every other failure throws as above.
std::optional<std::string> read_regular_file_if_present(const fs::path& path, std::size_t max_bytes);

// The same, answering nothing for any file it can't read so (missing, a link, not a regular file,
// too large, unreadable): for readers that pass over what they can't use.
std::optional<std::string> read_regular_file_or_none(const fs::path& path, std::size_t max_bytes) noexcept;

// The most a record the program keeps for itself in its data folder may hold (a store, a project's
// cost totals or context size, a chat summary): small JSON or text, far below this.
constexpr std::size_t kMaxKeptRecordBytes = std::size_t{4} << 20;

// A record the program keeps in its data folder, read as read_regular_file_or_none reads it (a
// regular file only, never through a link nor waiting on a FIFO, within kMaxKeptRecordBytes):
// nothing for whatever can't be read so, which its reader takes as no record. Its writer
// replaces it whole (write_file_atomic), a link or FIFO standing there included.
std::optional<std::string> read_kept_record(const fs::path& path) noexcept;

// Whether anything (a file, a folder, a link, even a broken one) stands at the path; links are
// not followed. A path that can't be looked at counts as free.
bool entry_exists(const fs::path& path);

// Removes the temporary names of the program's earlier versions (is_old_temporary_name) that a
// crash left in `folder`, one of the program's own data folders (never a user's: there such a
// name may be anyone's); with `recursive`, in its sub-folders too, passing over links. Only names
// last changed before `older_than` go. Answers how many were removed. Never throws.
std::size_t remove_old_temporaries(const fs::path& folder, bool recursive,
                                   std::chrono::system_clock::time_point older_than);

// Copies a regular file (never read through a link) to `to` crash-safely: the bytes go to a
// temporary name beside `to`, which is renamed into place once whole, so a crash never leaves
// part of a file under its real name; a link at `to` is replaced. The copy keeps the source's
// permission bits. Throws Error "couldn't copy <from>" with the system's reason. The folders are
// named by the caller (links in them followed); UserFolder::copy_in is the same beneath handles.
void copy_file_atomic(const fs::path& from, const fs::path& to);

// Replaces the folder `target` as a whole (UserFolder::replace_folder in the target's folder as
// the caller names it): `fill` builds the new folder under a temporary name beside it, which is
// then swapped in with one rename (the old folder, or a link standing at the name, goes only
// after that), so a crash leaves the old folder or the new one, never a mix. When `fill` throws,
// the temporary folder is removed, the target is untouched and the error passes on. Throws Error
// "couldn't replace <target>" when the swap fails. The handle form lets `fill` write beneath the
// fresh folder with one sync for all its files.
void replace_folder(const fs::path& target, const std::function<void(const fs::path&)>& fill);
void replace_folder(const fs::path& target, const std::function<void(const UserFolder&)>& fill);

// Writes `data` to `path` crash-safely (UserFolder::write in the path's folder as the caller
// names it): a marked temporary file in the same folder is written, flushed (fsync) and renamed
// over the target (a link there is replaced, never written through), then the folder is synced.
// A crash leaves the old or the new file, never half of one. Throws Error "couldn't write
// <path>" on failure (the target is untouched).
void write_file_atomic(const fs::path& path, std::string_view data, unsigned mode = 0644);

// Flushes a folder's entries (a rename or a new file in it) to the disk: fsync on the folder
// itself. The empty path means the current folder. Best effort: a folder that can't be opened is
// left as it is.
void sync_folder(const fs::path& folder);

// Reads the open descriptor to its end into `out` (retrying interrupted reads) and closes it.
// Answers 0, the errno of the read that failed, or EFBIG once more than `max_bytes` came.
int read_to_end(int fd, std::string& out, std::size_t max_bytes);

// Writes all of `data` to the open descriptor, retrying short and interrupted writes. Answers 0,
// or the errno of the write that failed.
int write_fully(int fd, std::string_view data);

// Appends one line record with a single write(2) call (O_APPEND), so concurrent appenders never
// interleave inside a record (UserFolder::append in the path's folder as the caller names it). A
// file whose last line was cut (a crash in the middle of an append left it without its line feed)
// first gets the line feed, so the record starts a line of its own. Only a regular file is
// appended to, never through a link at the name and never waiting on a FIFO. Throws Error
// "couldn't write <path>" on failure.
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
