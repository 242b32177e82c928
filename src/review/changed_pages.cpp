/*
 * Compares the trees of two commits through libgit2, narrows the resulting paths to a few pages
 * and turns a page into an address. Listing and selecting are separate steps: the list comes from
 * the commits alone, while the selection also looks at the folder as it is now. Git failures end
 * in an empty list instead of an error.
 */
#include "review/changed_pages.hpp"

#include <array>
#include <memory>
#include <system_error>

#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "core/git_library.hpp"

namespace morvane::review {

namespace {

// The early returns below contain no free calls; releasing each libgit2 object rests on the
// function named here.
template <class T, auto Free>
using Owned = context::GitHandle<T, Free>;

using Object = Owned<git_object, git_object_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Diff = Owned<git_diff, git_diff_free>;

// The closing slash limits a match to a folder at the project's root: "uploads/a.html" is
// excluded, "uploads.html" and "docs/uploads/a.html" are not.
constexpr std::array<std::string_view, 4> kNeverChecked = {"design-system/", "morvane-kit/",
                                                           "uploads/", "node_modules/"};

// The new paths of the added and modified files of the diff, in its order.
std::vector<std::string> added_or_modified_paths(git_diff* diff) {
  std::vector<std::string> out;
  std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    // Rename detection isn't run on the diff, so a renamed file arrives as a deletion and an
    // addition and is listed under its new name.
    if (d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_MODIFIED) continue;
    if (d->new_file.path) out.emplace_back(d->new_file.path);
  }
  return out;
}

}  // namespace

std::vector<std::string> commit_changed_files(const std::filesystem::path& project_folder,
                                              const std::string& commit_id) {
  return commits_changed_files(project_folder, commit_id, commit_id);
}

std::vector<std::string> commits_changed_files(const std::filesystem::path& project_folder,
                                               const std::string& first_id,
                                               const std::string& last_id) {
  context::Repository repo = context::open_repository(project_folder);
  if (!repo) return {};
  // Peeling lets an id that names an annotated tag reach its commit. The returned pointer borrows
  // from `peeled`, so the caller's objects must outlive its use.
  auto peel_commit = [&](const std::string& id, Object& object, Object& peeled) -> git_commit* {
    if (git_revparse_single(object.out(), repo.get(), id.c_str()) != 0) return nullptr;
    if (git_object_peel(peeled.out(), object.p, GIT_OBJECT_COMMIT) != 0) return nullptr;
    return reinterpret_cast<git_commit*>(peeled.p);
  };
  Object first_object, first_peeled, last_object, last_peeled;
  git_commit* first = peel_commit(first_id, first_object, first_peeled);
  git_commit* last = peel_commit(last_id, last_object, last_peeled);
  if (!first || !last) return {};
  Tree tree;
  if (git_commit_tree(tree.out(), last) != 0) return {};
  // Without a readable first parent every file of the commit counts as added.
  Commit parent;
  Tree parent_tree;
  if (git_commit_parentcount(first) > 0 && git_commit_parent(parent.out(), first, 0) == 0) {
    if (git_commit_tree(parent_tree.out(), parent.p) != 0) parent_tree.p = nullptr;
  }
  Diff diff;
  // Only the two end states are compared, so a file added and deleted again within the run is not
  // listed. A null parent tree stands for an empty one.
  if (git_diff_tree_to_tree(diff.out(), repo.get(), parent_tree.p, tree.p, nullptr) != 0) {
    return {};
  }
  return added_or_modified_paths(diff.p);
}

std::vector<std::string> select_check_pages(const std::vector<std::string>& changed_files,
                                            const std::filesystem::path& project_folder) {
  std::vector<std::string> pages;
  for (const std::string& path : changed_files) {
    // Counts accepted pages, so skipped files don't use up the limit.
    if (pages.size() == 3) break;
    if (!path.ends_with(".html")) continue;
    bool excluded = false;
    for (auto prefix : kNeverChecked) excluded = excluded || path.starts_with(prefix);
    if (excluded) continue;
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing; a page deleted since the commit
    // is dropped here.
    auto status = std::filesystem::status(project_folder / path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) continue;
    pages.push_back(path);
  }
  return pages;
}

std::string page_check_address(std::string_view preview_base, std::string_view page) {
  // Nothing is put between base and page, so the base must bring its own final slash: "a b.html"
  // adds "a%20b.html?raw=1".
  std::string out(preview_base);
  for (char c : page) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  out += "?raw=1";
  return out;
}

}  // namespace morvane::review
