// The program's one ZIP writer: a folder packed, recursively, into one archive (deflate level 6
// for files, stored folder entries), with fixed dates and attributes and a fixed entry order, so
// packing the same folder twice gives the same entries.
//
// Blocking: callers run it on the blocking pool.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::exporting {

namespace fs = std::filesystem;

// Packs `source_folder` into `zip_path` (created, or truncated).
//  - One entry per file and per folder below the source folder (the folder itself has none);
//    names are relative paths joined with "/", under "<top_name>/" when one is given; a folder
//    entry ends in "/".
//  - Each folder's entries are written together, sorted by the bytes of their names, a folder's
//    own entry before anything inside it; folders are listed last in, first out.
//  - Entries whose first path component is one of `excluded_names` are left out with everything
//    under them; ".DS_Store" is left out at any depth; symbolic links are never followed or packed.
//  - Every entry carries the time 1980-01-01 00:00 and a Unix mode (0100644 files, 040755 folders,
//    the latter also with the MS-DOS folder attribute); names beyond ASCII carry the UTF-8 flag.
// Errors: "couldn't create the zip" (with the file system's reason), the file system's error for a
// folder that can't be listed or a file that can't be read, "<name>: too large for a zip entry"
// for a name or file the format can't hold. After a failure the archive written so far is still
// closed properly (a file that couldn't be read is present as an empty entry); it stays at
// zip_path for the caller to deal with.
void zip_folder(const fs::path& source_folder, const fs::path& zip_path,
                const std::optional<std::string>& top_name,
                const std::vector<std::string>& excluded_names);

}  // namespace morvane::exporting
