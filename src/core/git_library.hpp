#pragma once
// libgit2, opened the first time the program touches a repository rather than at its start (it and
// the libraries under it would add to every start, the tool server's included).
//
// Include this instead of <git2.h>. Code inside namespace morvane keeps calling libgit2 by its own
// names: each function below is, in namespace morvane, an object of the same name that opens the
// library once (and starts it with git_libgit2_init) and calls the function found in it. So a
// libgit2 function the program starts to use must be added to this list; calling one that isn't
// listed fails at link time, since the library isn't linked.
#include <git2.h>

#include <utility>

namespace morvane::core::git_library {

// Every libgit2 function the program calls, without the "git_" prefix.
#define MORVANE_GIT_FUNCTIONS(X) \
  X(annotated_commit_free) X(annotated_commit_from_ref) X(annotated_commit_id) X(blob_free) \
  X(blob_lookup) X(blob_rawcontent) X(blob_rawsize) X(branch_create) X(buf_dispose) \
  X(checkout_head) X(checkout_tree) X(clone) X(commit_amend) X(commit_author) X(commit_create) \
  X(commit_free) X(commit_lookup) X(commit_parent) X(commit_parentcount) X(commit_summary) \
  X(commit_time) X(commit_tree) X(commit_tree_id) X(config_free) X(config_get_string_buf) \
  X(config_set_string) X(credential_userpass_plaintext_new) X(diff_free) X(diff_get_delta) \
  X(diff_num_deltas) X(diff_tree_to_tree) X(error_clear) X(error_last) X(error_set_str) \
  X(graph_descendant_of) X(ignore_path_is_ignored) X(index_add) X(index_add_all) X(index_add_bypath) \
  X(index_conflict_iterator_free) X(index_conflict_iterator_new) X(index_conflict_next) \
  X(index_conflict_remove) X(index_find_prefix) X(index_free) X(index_get_bypath) X(index_has_conflicts) \
  X(index_read_tree) X(index_remove_bypath) X(index_update_all) X(index_write) \
  X(index_write_tree) X(index_write_tree_to) X(libgit2_init) X(merge_analysis) X(merge_commits) \
  X(object_free) X(object_id) X(object_peel) X(oid_equal) X(oid_fromstr) X(oid_tostr) \
  X(reference_create) X(reference_free) X(reference_is_branch) X(reference_iterator_free) \
  X(reference_iterator_glob_new) X(reference_lookup) X(reference_name) X(reference_name_to_id) \
  X(reference_next) X(reference_peel) X(reference_set_target) X(reference_shorthand) \
  X(remote_create_anonymous) X(remote_fetch) X(remote_free) X(remote_lookup) X(remote_push) \
  X(remote_url) X(repository_config) X(repository_free) X(repository_head) X(repository_index) \
  X(repository_init_ext) X(repository_is_bare) X(repository_open_ext) X(repository_set_head) \
  X(repository_workdir) X(revparse_single) X(revwalk_free) X(revwalk_new) X(revwalk_next) \
  X(revwalk_push_head) X(revwalk_sorting) X(signature_default) X(signature_free) X(signature_now) \
  X(status_byindex) X(status_list_entrycount) X(status_list_free) X(status_list_new) X(tree_entry_bypath) \
  X(tree_entry_filemode) X(tree_entry_free) X(tree_entry_id) X(tree_entry_to_object) X(tree_free) \
  X(tree_lookup) X(worktree_add) X(worktree_free)

struct Functions {
#define MORVANE_GIT_MEMBER(name) decltype(&::git_##name) name;
  MORVANE_GIT_FUNCTIONS(MORVANE_GIT_MEMBER)
#undef MORVANE_GIT_MEMBER
};

// Opens and starts libgit2 once per process (thread-safe); throws Error when it can't be loaded
// (the next call tries again).
const Functions& functions();

// Calls the function `Member` names, with the arguments as given.
template <auto Member>
struct Call {
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return (functions().*Member)(std::forward<Args>(args)...);
  }
};

}  // namespace morvane::core::git_library

namespace morvane {

#define MORVANE_GIT_CALLER(name) \
  inline constexpr core::git_library::Call<&core::git_library::Functions::name> git_##name{};
MORVANE_GIT_FUNCTIONS(MORVANE_GIT_CALLER)
#undef MORVANE_GIT_CALLER

}  // namespace morvane
