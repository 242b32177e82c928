/*
 * Turns a page name into the address the browser loads, and tells whether that page exists inside
 * the project folder. Both functions strip the name the same way first, so "./index.html" and
 * "/index.html" mean one page.
 */
#include "tools/page_opener.hpp"
#include "tools/tool_context.hpp"
#include "core/path_guard.hpp"

namespace morvane::tools {

namespace {

// Leading "./" pieces, then leading slashes, removed.
std::string_view normalise_page(std::string_view page) {
  while (page.substr(0, 2) == "./") page.remove_prefix(2);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return page;
}

}  // namespace

std::string page_url(const ToolContext& ctx, std::string_view page) {
  std::string_view p = normalise_page(page);
  if (ctx.explicit_url) {
    std::string_view base = ctx.base;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (p == "index.html") p = {};
    return std::string(base) + "/" + std::string(p);
  }
  if (p.empty()) p = "index.html";
  // Nothing puts a slash between base and page here, so this base must already end in one.
  std::string url = ctx.base;
  for (char c : p) {
    if (c == ' ') url += "%20";
    else if (c == '+') url += "%2B";
    else url += c;
  }
  return url + "?raw=1";
}

bool page_exists_in_project(const ToolContext& ctx, std::string_view page) {
  std::string_view p = normalise_page(page.substr(0, page.find('?')));
  if (!files::confined_request_path(p)) return false;
  std::filesystem::path file = p.empty() ? ctx.dir : ctx.dir / std::string(p);
  std::error_code ec;
  // The error_code overload makes a failed lookup count as a missing page instead of throwing.
  if (!std::filesystem::exists(file, ec)) return false;
  // The real location must be inside the project folder too (links included).
  return files::path_is_inside(ctx.dir, file);
}

}  // namespace morvane::tools
