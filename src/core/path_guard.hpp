// Whether a path stays inside a root folder once links and ".." steps are resolved.
#pragma once
#include <filesystem>
#include <string_view>

namespace morvane::files {

// True when `path` lies inside `root` (or is `root`) after both are resolved: the root must exist;
// the existing part of the path is resolved through the file system (links followed) and the part
// that doesn't exist yet is applied to it lexically, so "missing/../../x" and links that lead out
// of the root are outside. Compared component by component ("site2" is not inside "site").
// Never throws.
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// True when a project-relative path could leave the folder or names a root: a ".." component
// (with '/' or '\\' as separators), a leading separator, or a drive prefix such as "C:".
bool leaves_folder(std::string_view path);

}  // namespace morvane::files
