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

bool leaves_folder(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return true;
    if (first && part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
        part[1] == ':') {
      return true;
    }
    first = false;
    start = end + 1;
  }
  return false;
}

}  // namespace morvane::files
