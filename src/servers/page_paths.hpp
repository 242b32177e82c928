// The path rules of the preview servers' file routes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace morvane::servers {

// Checks a project-relative path taken from a request. Both "/" and "\" separate components and
// empty components are skipped. Refused (nothing): a drive or share prefix such as "C:", a
// leading separator, a leading "." component, any ".." component. Otherwise the components
// joined with "/" (empty for a path of separators only after a plain start, e.g. "a/." gives "a").
std::optional<std::string> checked_relative_path(std::string_view path);

}  // namespace morvane::servers
