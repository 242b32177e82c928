// The pages a turn changed: the HTML files that the turn's commit added or modified, at most
// three, and the address at which the check opens each on the project's preview server. All of it
// reads the repository and the file system directly and never fails: what can't be read gives
// fewer pages.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::review {

// The files the commit added or modified against its first parent (all of its files for a first
// commit), relative to the project folder with forward slashes, in diff order. Empty when the
// folder is not a repository of its own or the id doesn't name a commit. Give the full id: a
// short one that has become ambiguous names nothing.
std::vector<std::string> commit_changed_files(const std::filesystem::path& project_folder,
                                              const std::string& commit_id);

// The same over a run of commits: the files that the commits from `first_id` to `last_id` (its
// descendant, or the same commit) added or modified, against the first parent of `first_id`.
std::vector<std::string> commits_changed_files(const std::filesystem::path& project_folder,
                                               const std::string& first_id,
                                               const std::string& last_id);

// At most three of the files, in order: ".html" pages outside design-system/, morvane-kit/,
// uploads/ and node_modules/ that still exist in the folder.
std::vector<std::string> select_check_pages(const std::vector<std::string>& changed_files,
                                            const std::filesystem::path& project_folder);

// The preview base followed by the page with each space written as "%20", and "?raw=1".
std::string page_check_address(std::string_view preview_base, std::string_view page);

}  // namespace morvane::review
