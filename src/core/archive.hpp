// Unpacking archives safely (libarchive): nothing an archive holds can land outside the target
// folder. Used for the engine download (ZIP) and for linked code (a gzip-compressed tar).
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::archives {

enum class Format { zip, tar_gz };

// What becomes of an entry that can't be written safely: an unsafe path (see
// unsafe_entry_reason), a symbolic or hard link, or anything that is neither a file nor a folder.
enum class Refused {
  fail,  // the whole unpacking fails with the reason
  skip,  // the entry is left out
};

struct Extraction {
  Format format = Format::zip;
  // The path below the target for an entry's path as the archive names it, or nothing to leave
  // the entry out. Unset: the entry's own path. The answer is checked like the entry's own path.
  std::function<std::optional<std::string>(std::string_view entry_path)> place;
  Refused refused = Refused::fail;
};

// Extracts the archive at `archive` below the existing folder `target`, keeping the folder
// structure and the executable bit of files (files 0755 or 0644, folders 0755; no set-id bits).
// A file is never written through a link, and never outside the target's real location.
// Answers the number of files and folders written. Blocking: run it on the blocking pool.
// Errors: "couldn't open <path>" with the system's reason; "not a zip file" / "not a tar.gz
// file" with the reader's error when the first entry can't be read; "couldn't unpack the zip" /
// "couldn't unpack the tar.gz" with the reason otherwise. Entries already written stay.
std::size_t extract(const std::filesystem::path& archive, const std::filesystem::path& target,
                    const Extraction& how);

// While it lives, libarchive on the calling thread reads entry names as UTF-8 whatever the
// program's locale (it runs in the C locale, where a name marked as UTF-8 can't be given at
// all). Only the thread's own locale changes; other threads are untouched.
class Utf8EntryNames {
 public:
  Utf8EntryNames();
  ~Utf8EntryNames();
  Utf8EntryNames(const Utf8EntryNames&) = delete;
  Utf8EntryNames& operator=(const Utf8EntryNames&) = delete;

 private:
  void* utf8_ = nullptr;      // the thread's UTF-8 locale while it lives (a locale_t)
  void* previous_ = nullptr;  // the locale the thread had before
};

// Why an entry path is refused, or empty text when it is safe (a relative path of plain names):
// "an entry without a name", "an absolute path: <p>" (also a drive prefix such as "C:"), "a path
// with a NUL character", "a path leading outside the folder: <p>" (a ".." part, with "/" or "\").
std::string unsafe_entry_reason(std::string_view entry_path);

}  // namespace morvane::archives
