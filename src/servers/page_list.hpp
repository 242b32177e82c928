// Finding a project's pages and putting them in the order the program shows them: the home page
// first, shallow pages before deep ones, variants right after their base page.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace morvane::files {
class UserFolder;
}

namespace morvane::servers {

// A variant page "<base>.v<N>.html" split into its base page "<base>.html" and N (an unsigned
// 32-bit decimal number, one optional "+" before the digits). Nothing for any other name.
std::optional<std::pair<std::string, std::uint32_t>> parse_variant_page(std::string_view name);

// The fields pages are ordered by: not the home page, depth ("/" count), base page (byte by
// byte), variant number (0 for a page that is no variant).
using PageSortKey = std::tuple<bool, std::size_t, std::string, std::uint32_t>;
PageSortKey page_sort_key(std::string_view page);
// True when `a` sorts before `b`.
bool compare_pages(std::string_view a, std::string_view b);

// Appends the ".html" pages in `folder` and below it (named after `prefix` and "/", by their path
// below it) in the order the file system lists them; descends into folders while `depth` is below
// 2. Walked beneath the folder's handle: only regular files are pages, only real folders are
// entered, and no link is ever followed. Hidden names and the folders dist, build, target,
// uploads, morvane-kit, node_modules and design-system are skipped; at most 10,000 pages are
// listed. Never fails: what can't be read adds nothing.
void collect_pages(const files::UserFolder& folder, const std::string& prefix, int depth,
                   std::vector<std::string>& out);

// The pages of a project folder in page order (a stable sort, so equal keys keep the walk's
// order).
std::vector<std::string> list_page_files(const std::filesystem::path& project_folder);

}  // namespace morvane::servers
