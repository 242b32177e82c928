#include "servers/page_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_folder.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHtml = ".html";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool is_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 7> skipped = {
      "dist", "build", "target", "uploads", "morvane-kit", "node_modules", "design-system"};
  if (name.empty() || name.front() == '.') return true;
  return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

// The most pages listed: far beyond any design project, so a folder of generated files never makes
// the listing (and everything that shows it) endless.
constexpr std::size_t kMaxPages = 10000;

}  // namespace

std::optional<std::pair<std::string, std::uint32_t>> parse_variant_page(std::string_view name) {
  if (name.size() < 5 || !ends_with(name, kHtml)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kHtml.size());
  const auto mark = stem.rfind(".v");
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view digits = stem.substr(mark + 2);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xffffffffULL) return std::nullopt;
  }
  return std::make_pair(std::string(stem.substr(0, mark)) + std::string(kHtml),
                        static_cast<std::uint32_t>(n));
}

PageSortKey page_sort_key(std::string_view page) {
  std::string base(page);
  std::uint32_t variant = 0;
  if (auto v = parse_variant_page(page)) {
    base = std::move(v->first);
    variant = v->second;
  }
  const bool not_home = base != "index.html";
  const auto depth = static_cast<std::size_t>(std::count(page.begin(), page.end(), '/'));
  return {not_home, depth, std::move(base), variant};
}

bool compare_pages(std::string_view a, std::string_view b) {
  return page_sort_key(a) < page_sort_key(b);
}

void collect_pages(const files::UserFolder& folder, const std::string& prefix, int depth,
                   std::vector<std::string>& out) {
  std::vector<std::string> names;
  try {
    names = folder.list();
  } catch (const Error&) {
    return;
  }
  for (const std::string& entry : names) {
    if (out.size() >= kMaxPages) return;
    const std::string name = text::utf8_lossy(entry);
    if (is_skipped_name(name)) continue;
    // Looked at beneath the folder's handle, links never followed: a link (to a folder outside,
    // a FIFO, a device) lists nothing, and nothing here is ever opened but folders.
    const auto st = folder.stat(entry);
    if (!st) continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    if (S_ISDIR(st->st_mode)) {
      if (depth >= 2) continue;
      try {
        collect_pages(folder.folder(entry), rel, depth + 1, out);
      } catch (const Error&) {
        // No longer a folder (swapped for a link meanwhile): it lists nothing.
      }
      continue;
    }
    if (S_ISREG(st->st_mode) && ends_with(name, kHtml)) out.push_back(rel);
  }
}

std::vector<std::string> list_page_files(const fs::path& project_folder) {
  std::vector<std::string> pages;
  try {
    collect_pages(files::UserFolder::open(project_folder), std::string(), 0, pages);
  } catch (const Error&) {
    return pages;  // a folder that can't be opened has no pages
  }
  // Keys are computed once per page; the stable sort keeps the walk's order for equal keys.
  std::vector<std::pair<PageSortKey, std::string>> keyed;
  keyed.reserve(pages.size());
  for (auto& p : pages) keyed.emplace_back(page_sort_key(p), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  pages.clear();
  for (auto& [key, page] : keyed) pages.push_back(std::move(page));
  return pages;
}

}  // namespace morvane::servers
