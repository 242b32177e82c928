/*
 * Reads a project's repository for display and turns the results into JSON. One path walks commits
 * back from HEAD into plain Commit values. The other gathers the branch, a count of changes and
 * the origin URL into Info, counting changes by the same rules that decide what a commit would
 * take. Both open the repository anew on each call and copy what they need out of libgit2's
 * objects before freeing them, so the results outlive the repository handle.
 */
#include "context/git_history.hpp"

#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "context/git_worktree.hpp"
#include "core/error.hpp"
#include "core/git_library.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"

namespace morvane::context {

namespace {

// Text that isn't valid UTF-8 is dropped whole, not repaired, since it goes on into JSON.
std::string utf8_or_empty(const char* s) {
  if (!s || !text::is_valid_utf8(s)) return {};
  return s;
}

}  // namespace

std::vector<Commit> git_history(const std::filesystem::path& folder, std::size_t limit) {
  std::vector<Commit> out;
  Repository repo = open_repository(folder);
  if (!repo) return out;
  git_revwalk* walk = nullptr;
  if (git_revwalk_new(&walk, repo.get()) != 0) return out;
  // Declared after `repo`, so on every return the walk is freed before the repository it belongs
  // to.
  struct WalkFree {
    git_revwalk* w;
    ~WalkFree() { git_revwalk_free(w); }
  } guard{walk};
  // Fails on a branch without commits, which gives an empty history.
  if (git_revwalk_push_head(walk) != 0) return out;
  if (git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0) return out;
  git_oid oid;
  while (out.size() < limit) {
    int rc = git_revwalk_next(&oid, walk);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) continue;
    git_commit* commit = nullptr;
    // A commit that can't be loaded is skipped and doesn't count towards `limit`.
    if (git_commit_lookup(&commit, repo.get(), &oid) != 0) continue;
    Commit c;
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &oid);
    c.hash = oid_text(hex);
    c.subject = utf8_or_empty(git_commit_summary(commit));
    git_time_t t = git_commit_time(commit);
    // A time before 1970 becomes 0; cast directly, -1 would turn into 18446744073709551615.
    c.time = t < 0 ? 0 : static_cast<std::uint64_t>(t);
    const git_signature* author = git_commit_author(commit);
    c.author = utf8_or_empty(author ? author->name : nullptr);
    git_commit_free(commit);
    out.push_back(std::move(c));
  }
  return out;
}

Json history_to_json(const std::vector<Commit>& commits) {
  Json arr = Json::array();
  for (const auto& c : commits) {
    Json o = Json::object();
    o["hash"] = c.hash;
    o["subject"] = c.subject;
    o["time"] = c.time;
    o["author"] = c.author;
    arr.push_back(std::move(o));
  }
  return arr;
}

Info read_git_info(const std::filesystem::path& folder) {
  Info info;
  Repository repo = open_repository(folder);
  if (!repo) return info;

  git_reference* head = nullptr;
  // On a branch without commits this fails and `branch` stays unset; the rest is still read.
  if (git_repository_head(&head, repo.get()) == 0) {
    const char* name = git_reference_shorthand(head);
    if (name && text::is_valid_utf8(name)) info.branch = name;
    git_reference_free(head);
  }

  const char* workdir = git_repository_workdir(repo.get());
  if (workdir != nullptr) {
    // The rule files libgit2 opens on its way, as a commit checks them (one may be a FIFO).
    try {
      // Has to run before git_status_list_new, which opens these files itself and would hang on a
      // FIFO.
      check_rule_files(repo.get(), workdir);
    } catch (const Error& e) {
      throw Error("couldn't read the project's changes", {error_text(e)});
    }
  }
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* status = nullptr;
  // A status that can't be read is no "nothing changed": the command reports why.
  if (git_status_list_new(&status, repo.get(), &opts) != 0) {
    fail_with_cause("couldn't read the project's changes");
  }
  // Counted as the commits take them: a nested repository and the program's temporary names
  // are no change the user could commit.
  info.changed = 0;
  for (size_t i = 0, n = git_status_list_entrycount(status); i < n; ++i) {
    const git_status_entry* entry = git_status_byindex(status, i);
    // A file both staged and changed again is one entry with two deltas, so it counts once; the
    // index delta serves when only the index differs from HEAD.
    const git_diff_delta* delta = entry->index_to_workdir ? entry->index_to_workdir : entry->head_to_index;
    const char* path = delta ? (delta->new_file.path ? delta->new_file.path : delta->old_file.path) : nullptr;
    const std::string_view name = path ? path : "";
    // Say `vendor/` has an empty `.git` folder and three untracked files: libgit2 lists one entry,
    // "vendor/", and the walk below adds 3. If `.git` is a real repository, the entry falls
    // through to left_out_of_commits and adds nothing.
    if (name.ends_with('/') && workdir != nullptr && !holds_repository_of_its_own(fs::path(workdir) / name)) {
      // A folder libgit2 took for a repository of its own and git does not: its files count.
      const bool listed = for_each_untracked_below(repo.get(), std::string(name), [&](const std::string&) {
        ++info.changed;
        // Never stops the walk early, so a false result can only mean that libgit2 failed.
        return true;
      });
      if (!listed) {
        git_status_list_free(status);
        fail_with_cause("couldn't read the project's changes");
      }
      continue;
    }
    if (!path || !left_out_of_commits(path)) ++info.changed;
  }
  git_status_list_free(status);

  git_remote* origin = nullptr;
  if (git_remote_lookup(&origin, repo.get(), "origin") == 0) {
    const char* url = git_remote_url(origin);
    if (url && text::is_valid_utf8(url)) info.remote = url;
    git_remote_free(origin);
  }
  return info;
}

Json serialize_git_info(const Info& info) {
  Json o = Json::object();
  // An unset value is written as null, so the key is present either way.
  o["branch"] = info.branch ? Json(*info.branch) : Json(nullptr);
  o["changed"] = info.changed;
  o["remote"] = info.remote ? Json(*info.remote) : Json(nullptr);
  return o;
}

}  // namespace morvane::context
