/*
 * Decides whether a save may be folded into the last commit. head_is_published compares HEAD with
 * the tips of the remote-tracking branches. commit_or_amend_unpublished adds a new commit when
 * HEAD is found there, and otherwise hands the save to context::commit_or_amend.
 */
#include "pages/project_commits.hpp"

#include "context/git.hpp"
#include "core/error.hpp"
#include "core/git_library.hpp"

namespace morvane::pages {

bool head_is_published(const std::filesystem::path& folder) {
  context::Repository repo = context::open_repository(folder);
  if (!repo) return false;
  git_oid head;
  if (git_reference_name_to_id(&head, repo.get(), "HEAD") != 0) return false;
  git_reference_iterator* it = nullptr;
  if (git_reference_iterator_glob_new(&it, repo.get(), "refs/remotes/*") != 0) return false;
  bool published = false;
  git_reference* ref = nullptr;
  // published is tested first, so the loop ends without fetching another reference that would then
  // have to be freed.
  while (!published && git_reference_next(&ref, it) == 0) {
    git_object* target = nullptr;
    if (git_reference_peel(&target, ref, GIT_OBJECT_COMMIT) == 0) {
      const git_oid* tip = git_object_id(target);
      // libgit2 doesn't count a commit as its own descendant, so a tip equal to HEAD needs the
      // separate comparison.
      published = git_oid_equal(tip, &head) == 1 ||
                  git_graph_descendant_of(repo.get(), tip, &head) == 1;
      git_object_free(target);
    }
    git_reference_free(ref);
  }
  git_reference_iterator_free(it);
  return published;
}

std::optional<std::string> commit_or_amend_unpublished(const std::filesystem::path& folder,
                                                       const std::string& label,
                                                       const std::string& detail) {
  // Held across the check and the commit, so a sync cannot push HEAD in between.
  std::lock_guard lock(context::project_git_lock(folder));
  if (head_is_published(folder)) return context::commit_project(folder, label + ": " + detail);
  return context::commit_or_amend(folder, label, detail);
}

}  // namespace morvane::pages
