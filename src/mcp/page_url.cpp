/*
 * Turns a page name into the address to open, and tells whether that page exists in the project
 * folder. Both start from the same prefix stripping, so "./a.html" and "/a.html" mean "a.html".
 */
#include "mcp/page_opener.hpp"
#include "mcp/tool_context.hpp"
#include "tools/path_guard.hpp"

namespace morvane::mcp {

namespace {

// Leading "./" pieces, then leading slashes, removed.
std::string_view normalise_page(std::string_view page) {
  while (page.substr(0, 2) == "./") page.remove_prefix(2);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return page;
}

// Judges the text alone, splitting at both "/" and "\": "a/../b" is outside, while "a..b" is not.
bool names_outside(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return true;
    // A drive prefix counts only in the first part: "C:x" is refused, "a/C:x" is not.
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'))) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    first = false;
    start = end + 1;
  }
}

}  // namespace

std::string page_url(const ToolContext& ctx, std::string_view page) {
  std::string_view p = normalise_page(page);
  if (ctx.explicit_url) {
    std::string_view base = ctx.base;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    // The start page is addressed as the bare base, so "index.html" gives "base/".
    if (p == "index.html") p = {};
    return std::string(base) + "/" + std::string(p);
  }
  if (p.empty()) p = "index.html";
  // Nothing is put between base and page here, so the base must already end in "/".
  std::string url = ctx.base;
  for (char c : p) {
    if (c == ' ') url += "%20";
    else if (c == '+') url += "%2B";
    else url += c;
  }
  return url + "?raw=1";
}

bool page_exists_in_project(const ToolContext& ctx, std::string_view page) {
  // The query is cut first: "a.html?x=1" looks for "a.html".
  std::string_view p = normalise_page(page.substr(0, page.find('?')));
  // Refused before the disk is touched.
  if (names_outside(p)) return false;
  std::filesystem::path file = p.empty() ? ctx.dir : ctx.dir / std::string(p);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  // The real location must be inside the project folder too (links included).
  return tools::path_is_inside(ctx.dir, file);
}

}  // namespace morvane::mcp
