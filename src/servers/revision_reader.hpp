// Reading files straight from a project's git repository and the containment test of the file
// route. Both block: run them on the blocking pool.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::servers {

// The bytes of the file at `relative_path` ("/" separators) in the tree of `revision` (a commit
// hash, full or abbreviated, or anything the revision syntax accepts) of the repository whose
// working folder is `folder`. Nothing when any step fails. Keeps nothing open.
std::optional<std::string> read_file_at_revision(const std::filesystem::path& folder,
                                                 const std::string& revision,
                                                 const std::string& relative_path);

// True when `path` lies inside `root` (or is it) once both are resolved to their real locations;
// a path that does not exist is judged by its nearest existing parent. False when the root
// cannot be resolved. Compared component by component.
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace morvane::servers
