// What a commit or a status reads of a project's working tree besides the files it stages, kept to
// what the git program itself does: which folders hold a repository of their own (libgit2 takes
// any folder with an entry named .git for one, git only a folder whose .git is a repository it
// can open), the files of a folder libgit2 wrongly passes over, and the rule files libgit2 opens
// on its way (.gitignore, .gitattributes), which must never hold a commit or lead it out of the
// project. Blocking, like every git call.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct git_index;
struct git_repository;

namespace morvane::context {

namespace fs = std::filesystem;

// Whether the folder `folder` holds a repository of its own as git counts one: its `.git` is a
// folder (or a link to one) with a valid HEAD, `objects/` and `refs/` (of its common folder when
// it has a `commondir`), or a file "gitdir: <path>" naming such a folder, or a regular file git
// could not read. An empty `.git` folder, one without HEAD, a file of other text, a FIFO or a
// link to nothing is no repository, and git lists the folder's files as its own. Reads nothing
// but those small files, never waits on a FIFO, and follows links where git does.
bool holds_repository_of_its_own(const fs::path& folder);

// The untracked files below the working-tree folder `dir` (relative to the working folder, with
// a trailing "/") that git lists and libgit2 passed over, each handed to `each` with its path as
// git names it: regular files and links, but no `.git` entry, no ignored path, no folder holding
// a repository of its own, nothing with one of the program's temporary names, no FIFO or device.
// Answers false (with libgit2's error set) when libgit2 fails to say what is ignored.
bool for_each_untracked_below(git_repository* repo, const std::string& dir,
                              const std::function<bool(const std::string& path)>& each);

// For libgit2's add-all callback, which names a folder it took for a repository of its own with
// a trailing "/" (staging that name fails the whole add): true for such a folder, which the
// callback must then skip. Those git doesn't count as repositories go into `folders`, for
// stage_folders to stage their files after the add step.
bool passed_over_folder(git_repository* repo, std::string_view path, std::vector<std::string>& folders);

// Stages the files git lists in each of `folders` (for_each_untracked_below), those `accept`
// takes. False (with libgit2's error set) when a step fails.
bool stage_folders(git_repository* repo, git_index* index, const std::vector<std::string>& folders,
                   const std::function<bool(const std::string& path)>& accept);

// The largest .gitignore or .gitattributes a commit reads (libgit2 reads each whole).
inline constexpr std::size_t kMaxRuleFileBytes = std::size_t{8} << 20;

// Checks that every rule file libgit2 opens in the working tree of `workdir` (a .gitignore or a
// .gitattributes in any folder it walks, .gitmodules at the top) is a regular file within the
// bound, or a link to one inside the working tree: libgit2 opens them without a check and would
// wait for good on a FIFO, read a device, or take its rules from a file outside the project.
// Folders that are ignored or hold a repository of their own are not walked (libgit2 doesn't).
// Throws Error "couldn't read <path>" with the cause ("it isn't a regular file", "it leads out
// of its folder", "it is larger than 8 MiB").
void check_rule_files(git_repository* repo, const fs::path& workdir);

}  // namespace morvane::context
