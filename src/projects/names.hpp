// Turning names into file-name-safe text, and the check for ids used as file names.
#pragma once
#include <string>
#include <string_view>

namespace morvane::projects {

// A project name as the slug of ids and folder names: Unicode lower case, every character that is
// not an ASCII letter or digit becomes "-", runs of dashes fold into one and none is left at
// either end; "untitled" when nothing is left. At most kMaxSlugLength characters (ASCII), cut
// without a dash at the end.
inline constexpr std::size_t kMaxSlugLength = 64;
std::string slugify(std::string_view name);

// Every character that is not an ASCII letter or digit becomes one "-" (nothing else changes).
std::string dash_non_alphanumeric(std::string_view text);
// The same, appended to `out`.
void push_dash_non_alphanumeric(std::string& out, std::string_view text);
// ASCII letters, digits and "-" stay; every other character becomes "_".
std::string underscore_non_alphanumeric(std::string_view text);
// Every "/" and ":" becomes "-".
std::string dash_path_separators(std::string_view text);

// True when a plain-text id (a project id, a thumbnail key) can be used as one file name: not
// empty, no "/", no "\", no "..", no NUL. Ids that fail read as "no such file".
bool is_plain_file_id(std::string_view id);

// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace morvane::projects
