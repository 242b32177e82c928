// Material the user hands to a design: whole folders copied into the project's "uploads" folder,
// without version-control, build and dependency folders, links, secret files, or anything beyond
// the size and count limits.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::pages {

namespace fs = std::filesystem;

// Limits of one folder copy.
inline constexpr std::uint64_t kAttachMaxFileBytes = 25ull * 1024 * 1024;
inline constexpr std::uint64_t kAttachMaxFiles = 2000;
inline constexpr std::uint64_t kAttachMaxTotalBytes = 300ull * 1024 * 1024;

// True for names of files that hold secrets (keys, credentials, environment files). ASCII letter
// case does not matter.
bool is_secret_file_name(std::string_view name);

// Copies the folder at `source` (as the argument gave it) into uploads/<its name> of the project
// folder (uploads/<name>-2, -3, ... when taken) and answers that folder's path relative to the
// project folder followed by "/". Left out: links, bulky and version-control names, secret files,
// and files beyond the limits. "<source> isn't a folder" for a path that is no folder; the file
// system's Error for the rest (what was copied stays). Blocking: run it on the blocking pool.
std::string copy_attached_folder(const fs::path& project_folder, const std::string& source);

}  // namespace morvane::pages
