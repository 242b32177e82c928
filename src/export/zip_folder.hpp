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
//  - The source is walked beneath a handle on it: sub-folders are opened beneath their parent,
//    never through a link, and files are read as regular files only; an entry that turned into a
//    link, FIFO or device after it was listed is left out as those are, never followed or waited
//    on. A file may hold at most 1 GiB.
// Errors: "couldn't create the zip" (with the file system's reason), "couldn't open <folder>" for
// a folder that can't be listed and "couldn't read <file>" for a file that can't be read (with the
// reason, "it is larger than 1024 MiB" among them; names relative to the source folder),
// "<name>: too large for a zip entry" for a name or file the format can't hold. After a failure the archive written so far is still
// closed properly (a file that couldn't be read is present as an empty entry); it stays at
// zip_path for the caller to deal with.
void zip_folder(const fs::path& source_folder, const fs::path& zip_path,
                const std::optional<std::string>& top_name,
                const std::vector<std::string>& excluded_names);

}  // namespace morvane::exporting
