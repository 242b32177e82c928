// The commit that folds a run of saves of one kind into one commit, without ever rewriting what
// teammates may already have: a HEAD that a remote-tracking branch contains is never amended.
// Blocking (libgit2).
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::pages {

// Whether HEAD's commit of the repository at `folder` is contained in any remote-tracking branch
// (refs/remotes/...): it was pushed to, or fetched from, a shared remote. False without a
// repository, without HEAD or without remotes.
bool head_is_published(const std::filesystem::path& folder);

// context::commit_or_amend, except that a published HEAD gets a new commit "<label>: <detail>" on
// top instead of being amended. The new commit's short id, the empty text after an amend, or
// nothing when no commit was made. Throws Error with git's text when the commit fails.
std::optional<std::string> commit_or_amend_unpublished(const std::filesystem::path& folder,
                                                       const std::string& label,
                                                       const std::string& detail);

}  // namespace morvane::pages
