// Unpacking the downloaded engine archive, safely: nothing it holds can land outside the target
// folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::render {

// Extracts every entry of the ZIP archive at `archive` below the existing folder `folder`,
// keeping the archive's folder structure and the executable bit of files. Refused (nothing of
// that entry is written): absolute paths, paths with a ".." part, symbolic and hard links, and
// anything that is neither a file nor a folder. Blocking: run it on the blocking pool.
// Errors: the file system's error when the archive cannot be opened; "not a zip file" with the
// reader's error as cause; "couldn't unpack the zip" with the reason as cause. Entries already
// written stay.
void unzip_to_folder(const std::filesystem::path& archive, const std::filesystem::path& folder);

// Why an entry path is refused, or empty text when it is safe: a relative path of plain names.
std::string unsafe_entry_reason(std::string_view entry_path);

}  // namespace morvane::render
