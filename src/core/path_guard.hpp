// Path confinement: whether a path stays inside a root folder once links and ".." steps are
// resolved, and which project-relative paths a request may name at all.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::files {

// True when `path` lies inside `root` (or is `root`) after both are resolved: the root must exist;
// the existing part of the path is resolved through the file system (links followed) and the part
// that doesn't exist yet is applied to it lexically, so "missing/../../x" and links that lead out
// of the root are outside. Compared component by component ("site2" is not inside "site").
// Never throws.
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Checks a project-relative path taken from a request (already percent-decoded). Both "/" and
// "\" separate components and empty components are skipped. Refused (nothing): a leading
// separator, a drive or share prefix such as "C:", and any component that begins with "." —
// "..", ".", and hidden files and folders such as ".git/config", ".env", ".claude/" and
// ".morvane/", which hold a project's history and secrets. Otherwise the components joined with
// "/" (empty for an empty path). A path that passes can still lead out through a link: check the
// real location with path_is_inside.
std::optional<std::string> confined_request_path(std::string_view path);

}  // namespace morvane::files
