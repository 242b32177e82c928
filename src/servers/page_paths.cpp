/*
 * Turns a requested path into plain "/"-joined components or refuses it, judging the text alone:
 * the file system is never consulted, so links are not resolved here.
 */
#include "servers/page_paths.hpp"

#include <vector>

namespace morvane::servers {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> checked_relative_path(std::string_view path) {
  if (path.empty()) return std::string();
  // An absolute path, or a share ("\\server\share") which starts with separators too.
  if (is_sep(path.front())) return std::nullopt;
  // A drive prefix: "C:", "C:\x", "C:x".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  bool first = true;
  // At i == size, substr still gives a valid empty component: "a/" yields "a", then "", and i = 3
  // ends the loop.
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !is_sep(path[j])) ++j;
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty()) {
      // Refused even where it would stay inside, as in "a/../b".
      if (comp == "..") return std::nullopt;
      if (comp == ".") {
        if (first) return std::nullopt;
      } else {
        // A later "." is dropped, so "a\.\b" gives "a/b".
        parts.push_back(comp);
      }
      first = false;
    }
    i = j + 1;
  }
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out.append(parts[k]);
  }
  return out;
}

}  // namespace morvane::servers
