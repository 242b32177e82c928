// Unpacking the downloaded engine archive with the shared safe extractor: nothing it holds can
// land outside the target folder.
#pragma once
#include <filesystem>

namespace morvane::render {

// Extracts every entry of the ZIP archive at `archive` below the existing folder `folder`,
// keeping the archive's folder structure and the executable bit of files. Refused (the unpacking
// fails, nothing of that entry is written): absolute paths, paths with a ".." part, symbolic and
// hard links, and anything that is neither a file nor a folder. Blocking: run it on the blocking
// pool. Errors: "couldn't open <path>" with the system's reason; "not a zip file" with the
// reader's error as cause; "couldn't unpack the zip" with the reason as cause. Entries already
// written stay.
void unzip_to_folder(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace morvane::render
