#include "core/path_guard.hpp"

#include <cctype>
#include <system_error>

namespace morvane::files {

namespace fs = std::filesystem;

namespace {

// The path with its existing leading part canonicalised and the rest (which doesn't exist yet)
// applied lexically on top. Empty when no ancestor can be resolved.
fs::path resolve_existing_prefix(const fs::path& path) {
  std::error_code ec;
  fs::path candidate = fs::absolute(path, ec);
  if (ec) return {};
  fs::path rest;
  for (;;) {
    fs::path resolved = fs::canonical(candidate, ec);
    if (!ec) return (rest.empty() ? resolved : resolved / rest).lexically_normal();
    fs::path parent = candidate.parent_path();
    if (parent.empty() || parent == candidate) return {};
    fs::path name = candidate.filename();
    rest = rest.empty() ? name : name / rest;
    candidate = std::move(parent);
  }
}

}  // namespace

bool path_is_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return false;
  fs::path resolved = resolve_existing_prefix(path);
  if (resolved.empty()) return false;
  auto r = canonical_root.begin();
  auto p = resolved.begin();
  for (; r != canonical_root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return false;
  }
  return true;
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> confined_request_path(std::string_view path) {
  if (path.empty()) return std::string();
  // An absolute path, or a share ("\\server\share") which starts with separators too.
  if (is_separator(path.front())) return std::nullopt;
  // A drive prefix: "C:", "C:\x", "C:x".
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      // "..", ".", and every hidden file or folder (".git", ".env", ".morvane").
      if (part.front() == '.') return std::nullopt;
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace morvane::files
