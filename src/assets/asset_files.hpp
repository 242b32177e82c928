// Asset files: fetched or generated material stored directly in a project's `assets` folder and
// named by a slug, the path handed back project-relative ("assets/<name>").
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::assets {

// Lower-case (full Unicode rules), every character but an ASCII letter or digit made "-", the
// first six non-empty pieces joined by "-"; "image" when nothing is left.
std::string asset_slug(std::string_view text);

// Stores `bytes` as a new file "<slug>.<ext>" (or "<slug>-2.<ext>", "-3", ... when the name is
// taken by a file or a folder) in <project>/assets, creating the folder. The file is created
// exclusively (O_EXCL), so two saves racing for one name never share a file, and it appears whole
// (written under a temporary name first). Answers "assets/<name>"; throws Error with the
// file-system error.
std::string save_asset(const std::filesystem::path& project, std::string_view slug,
                       std::string_view extension, std::string_view bytes);

}  // namespace morvane::assets
