// Material the user hands to a design, all of it landing in the project's "uploads" folder:
// single uploaded files (under the names the user gave them, cleaned), and whole folders copied
// without version-control, build and dependency folders, links, special files (FIFOs, sockets,
// devices), secret files, or anything beyond the size and count limits. An existing entry is never
// replaced or merged into: free names are taken exclusively. Blocking file work.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::pages {

namespace fs = std::filesystem;

// Limits of one folder copy.
inline constexpr std::uint64_t kAttachMaxFileBytes = 25ull * 1024 * 1024;
inline constexpr std::uint64_t kAttachMaxFiles = 2000;
inline constexpr std::uint64_t kAttachMaxTotalBytes = 300ull * 1024 * 1024;
// Folders an upload may nest below uploads/ (for an attached folder, below its copy). git reads
// no working tree nested 100 folders deep, so a deeper upload would make every later commit of
// the project fail.
inline constexpr std::size_t kUploadMaxFolders = 32;

// True for names of files that hold secrets (keys, credentials, environment files). ASCII letter
// case does not matter.
bool is_secret_file_name(std::string_view name);

// The part with every control character (below 32, and 127 to 159) replaced by "_"; bytes that
// are not UTF-8 become U+FFFD first.
std::string clean_name_part(std::string_view part);

// The plain parts of an upload name, split at "/" and "\": empty parts, ".", ".." and ".git", and
// a leading drive or share prefix ("C:") give nothing; each kept part is cleaned.
std::vector<std::string> upload_name_parts(std::string_view name);

// Writes the bytes to uploads/<name parts> (the file name's stem followed by -2, -3, ... when
// taken) and answers the saved file's path relative to the project folder. "empty file name"
// when the name has no plain part; "couldn't open uploads/<folder>: it is a link" when uploads/ or
// a folder on the way is a link (nothing is made through it); "too many folders in the upload's name (<n>; at most
// 32)" for a deeper name (nothing is created); the file system's error otherwise. With
// `reuse_same`, a regular file of the name's series (name, stem-2, ...) that already holds these
// very bytes is answered instead of a second copy: a retry of an upload whose work was cut off
// (a kill during the Figma import that follows it) finds its own file again.
std::string save_upload(const fs::path& project_folder, std::string_view name, std::string_view bytes,
                        bool reuse_same = false);

// What a folder copy made: the new folder's path relative to the project folder followed by "/",
// and the note the user is shown when files were left out for a limit, a sentence per limit
// ("12 files in Brand lie more than 32 folders deep and were left out.", "1 file in Brand is
// larger than 25 MiB and was left out.", "100 files in Brand were left out: a folder brings at
// most 2,000 files.", "... at most 300 MiB."), else none.
struct AttachedFolder {
  std::string path;
  std::optional<std::string> note;
};

// Copies the folder at `source` (as the argument gave it) into uploads/<its name> of the project
// folder (uploads/<name>-2, -3, ... when taken). Only plain files and folders are taken; files
// more than kUploadMaxFolders folders below the source, or beyond a limit, are left out and
// counted for the note. The source is walked beneath one handle on it, never through a link, and
// the copy is built under the program's marked name and renamed into its free name once whole.
// "<source> isn't a folder" for a path that is no folder; the file system's Error for the rest
// (nothing of the copy stays then).
AttachedFolder copy_attached_folder(const fs::path& project_folder, const std::string& source);

}  // namespace morvane::pages
