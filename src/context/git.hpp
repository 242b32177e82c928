// The git functions of project folders (libgit2): staging and committing the working tree, the
// commit signature, the commit identity of a shared clone, and the small commit operations that
// commands use after changing a project's files. All calls block; run them on the blocking pool.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct git_repository;
struct git_signature;

namespace morvane::projects {
struct Project;
}

namespace morvane::context {

namespace fs = std::filesystem;

struct RepositoryCloser {
  void operator()(git_repository* repo) const;
};
using Repository = std::unique_ptr<git_repository, RepositoryCloser>;

// Opens the repository whose working folder is exactly `folder` (parent folders are never
// searched). Null when there is none.
Repository open_repository(const fs::path& folder);

// Asked for each new or changed path the add step matches (the path relative to the working
// folder, and the pattern that matched it): true stages it, false leaves it out.
using PathFilter = std::function<bool(const std::string& path, const std::string& pattern)>;

// Whether commits leave the working-tree path out whatever else asks for it: a folder holding a
// repository of its own (git's listing names it with a trailing "/"; a link to a commit that
// lives only in that folder is something no clone, restore or teammate could ever resolve, so its
// files stay out as a whole), and any path with a component that is one of the program's
// temporary names (files::is_temporary_name, and those of its earlier versions), which a crash
// in the middle of a write can leave.
bool left_out_of_commits(std::string_view path);

// Stages the whole working tree (new files through `filter`, tracked files always; never a folder
// holding a repository of its own, whose files stay out as a whole, nor the program's temporary
// names) and commits
// it on HEAD, or amends HEAD. Without amend an unchanged tree makes no commit; an amend keeps
// HEAD's author, committer and encoding. Answers the commit's 40-digit id, or nothing when no
// commit was made or anything failed (no error is reported).
std::optional<std::string> commit_changes(git_repository* repo, const std::string& message,
                                          bool amend, const PathFilter& filter);

// The lock every writer of a project folder's repository holds for its whole step: the commit
// functions below, a sync's pull, merge and push, a restore. One per folder (by its absolute,
// lexically normal path), never freed. Recursive, so a pull may commit while it holds it.
std::recursive_mutex& project_git_lock(const fs::path& folder);

// The signature of a new commit: the repository's configured user, else "Morvane" with the
// fallback address; now as the time. libgit2's result code (0 on success).
int commit_signature(git_signature** out, git_repository* repo);

// Writes user.name (the login) and user.email (login@<no-reply domain>) into the repository's own
// configuration. Throws Error with libgit2's message.
void set_commit_identity(const fs::path& folder, const std::string& login);

// The short form of a commit id: its first 7 hexadecimal digits.
std::string oid_text(std::string_view full_id);

// Opens the folder's repository and commits everything without amending; the short id of the
// new commit, or nothing when there was nothing to commit (or no repository). Throws Error with
// git's text when a step of the commit fails.
std::optional<std::string> commit_project(const fs::path& folder, const std::string& message);
// The same, answering the new commit's full 40-digit id (which stays unambiguous as the history
// grows).
std::optional<std::string> commit_project_full(const fs::path& folder, const std::string& message);

// Commits the project folder with the message unless the project is a plain folder (kind
// folder). A commit that fails never fails the command that changed the files (the change is
// made; the next commit that works records it): it is reported as "couldn't commit the change to
// <project name>" with git's text, on standard error.
void commit_unless_folder(const projects::Project& project, const std::string& message);

// Removes the lock files a killed git step left in the folder's repository (`.git/index.lock`,
// `HEAD.lock` and the other top-level ones, a ref's `refs/heads/main.lock`): regular files last
// changed before `older_than` (the start of this run), that no running process has open and no git
// process works beside (git closes a lock before its last rename). Answers how many went.
int remove_stale_git_locks(const fs::path& folder, std::chrono::system_clock::time_point older_than);

// Commits with the message "<label>: <detail>", amending HEAD instead when HEAD's summary starts
// with "<label>:". The new commit's short id, the empty text after an amend, or nothing (no
// repository, no HEAD, nothing to commit). Throws Error with git's text when a step fails.
std::optional<std::string> commit_or_amend(const fs::path& folder, const std::string& label,
                                           const std::string& detail);

// user.name of the folder's repository configuration (all levels), or nothing.
std::optional<std::string> git_user_name(const fs::path& folder);

// Makes the folder a repository on branch main with the standard .gitignore and the first commit
// "Create project". Leaves anything that already has a .git alone; reports nothing.
void init_project_repo(const fs::path& folder);

// The .gitignore of a new project folder.
inline constexpr std::string_view kProjectGitignore = ".DS_Store\nnode_modules/\n";

}  // namespace morvane::context
