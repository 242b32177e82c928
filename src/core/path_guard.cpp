#include "core/path_guard.hpp"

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

}  // namespace morvane::files
