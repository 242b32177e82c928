// The page checker as the automatic check runs it: the same built-in scripts, options and issue
// texts as the check tool, reached through the check tool's own face.
#pragma once
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::review::checker {

// The expression evaluated in the page: the checker called with the options (compact JSON) and
// the generic-look detector; its promise resolves to {issues, stats}.
std::string expression(const Json& options);

// The writing rules the checker receives as its `writing` option.
Json writing_rules();

// "{page} ({n} issue[s]):\n- [kind] message (at `selector`)\n..." or nothing without issues.
std::optional<std::string> format_issues(const std::string& page, const Json& result);

}  // namespace morvane::review::checker
