#include "share/engine.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/git_library.hpp"
#include "core/json.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "share/github_remote.hpp"

namespace morvane::share {

namespace {

constexpr const char* kFetchRefspec = "+refs/heads/main:refs/remotes/origin/main";
constexpr const char* kTrackingRef = "refs/remotes/origin/main";
constexpr const char* kMainRef = "refs/heads/main";
constexpr int kPushAttempts = 3;

template <class T, auto Free>
using Owned = context::GitHandle<T, Free>;

using Remote = Owned<git_remote, git_remote_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Index = Owned<git_index, git_index_free>;
using Object = Owned<git_object, git_object_free>;
using Annotated = Owned<git_annotated_commit, git_annotated_commit_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Blob = Owned<git_blob, git_blob_free>;
using ConflictIterator = Owned<git_index_conflict_iterator, git_index_conflict_iterator_free>;

using context::fail_git;
using context::fail_with_cause;

std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

// Scheme, host and port of an address, lower-cased, user information dropped; empty when the
// address has no "scheme://host".
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string scheme = text::ascii_lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return {};
  std::string host(rest);
  std::string port;
  // A port follows the last ":" unless that colon belongs to a bracketed IPv6 address.
  if (auto colon = host.rfind(':');
      colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
  }
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + text::ascii_lower(host) + ":" + port;
}

void fetch_team_branch(git_repository* repo, const std::string& url, const std::string& token) {
  Remote remote;
  if (git_remote_create_anonymous(remote.out(), repo, url.c_str()) != 0) fail_git();
  GitHubRemote payload{&token, {}};
  git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
  opts.callbacks = github_callbacks(payload);
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  char mapping[] = "+refs/heads/main:refs/remotes/origin/main";
  char* mappings[] = {mapping};
  git_strarray refs{mappings, 1};
  if (git_remote_fetch(remote.get(), &refs, &opts, "Fetch the team's changes") != 0) {
    fail_with_cause("couldn't reach the shared project on GitHub");
  }
}

git_oid head_oid(git_repository* repo) {
  Reference head;
  if (git_repository_head(head.out(), repo) != 0) fail_git();
  Object commit;
  if (git_reference_peel(commit.out(), head.get(), GIT_OBJECT_COMMIT) != 0) fail_git();
  return *git_object_id(commit.get());
}

std::optional<git_oid> head_oid_if_any(git_repository* repo) {
  Reference head;
  if (git_repository_head(head.out(), repo) != 0) return std::nullopt;
  Object commit;
  if (git_reference_peel(commit.out(), head.get(), GIT_OBJECT_COMMIT) != 0) return std::nullopt;
  return *git_object_id(commit.get());
}

// The team's tip as an annotated commit, or null when the tracking reference is missing.
git_annotated_commit* remote_main_commit(git_repository* repo) {
  Reference ref;
  if (git_reference_lookup(ref.out(), repo, kTrackingRef) != 0) return nullptr;
  git_annotated_commit* out = nullptr;
  if (git_annotated_commit_from_ref(&out, repo, ref.get()) != 0) return nullptr;
  return out;
}

std::string path_text(const char* path) { return text::utf8_lossy(path ? path : ""); }

bool is_agent_file(std::string_view path) { return path == ".mcp.json" || path.starts_with(".claude/"); }

// A path with a repository folder (".git", any letter case) on its way: no pull writes there.
bool inside_a_git_folder(std::string_view path) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (text::ascii_lower(path.substr(start, slash - start)) == ".git") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool is_file_mode(std::uint32_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// Whether what stands at `path` is what `base` describes (nothing, a link, or a regular file of
// exactly its bytes): what the folder held when the pull recorded the local edits. Sizes are
// compared before any byte is read, and only a regular file is read.
bool stands_as_base(git_repository* repo, const files::UserFolder& project, const std::string& path,
                    const git_diff_file& base) {
  std::optional<struct stat> st;
  try {
    st = project.stat(path);
  } catch (const Error&) {
    return false;
  }
  if (base.mode == GIT_FILEMODE_UNREADABLE) return !st;
  if (!st) return false;
  if (base.mode == GIT_FILEMODE_LINK) return S_ISLNK(st->st_mode);
  if (!is_file_mode(base.mode) || !S_ISREG(st->st_mode)) return false;
  Blob blob;
  if (git_blob_lookup(blob.out(), repo, &base.id) != 0) return false;
  const auto size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
  if (static_cast<std::size_t>(st->st_size) != size) return false;
  const std::optional<std::string> bytes = project.read_or_none(path, std::max<std::size_t>(size, 1));
  return bytes && std::string_view(*bytes) == std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())), size);
}

// A path the pull left as the user has it, and what the team's tree holds there.
struct LeftAlone {
  std::string path;
  git_diff_file target;
};

// Brings the folder from `base` (the tree its files were committed as; null for none) to
// `target`, and the index with it. Every path that differs is written, replaced or removed
// beneath the project's handle, each file built beside and renamed in (a kill leaves each file
// old or new, never cut short), all synced once together; links and the agent's files are never
// made, nor anything in a repository folder. A path is touched only while what stands there is
// still what `base` describes: anything else (a file saved while the pull ran, a FIFO, a file git
// ignores) is the user's and stays, never opened for writing; those paths are answered, and the
// index keeps the base's entry for them, so the next commit records what the user has there.
// The caller writes the index.
std::vector<LeftAlone> bring_in_tree(git_repository* repo, const files::UserFolder& project,
                                     git_index* index, git_tree* base, git_tree* target) {
  Diff diff;
  if (git_diff_tree_to_tree(diff.out(), repo, base, target, nullptr) != 0) fail_git();
  struct Change {
    std::string path;
    git_diff_file base, target;
  };
  std::vector<Change> removals, writes;
  for (std::size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    Change c{path_text(d->new_file.path ? d->new_file.path : d->old_file.path), d->old_file, d->new_file};
    (d->status == GIT_DELTA_DELETED ? removals : writes).push_back(std::move(c));
  }
  std::vector<Change> left;
  const auto batch = std::make_shared<files::SyncBatch>();
  const files::UserFolder into = project.with_batch(batch);
  auto remove = [&](const Change& c) {
    try {
      into.remove(c.path);
    } catch (const Error& e) {
      report_error("couldn't remove a file the team removed", error_text(e));
      left.push_back(c);
      return;
    }
    // Folders the removal emptied go too, as git leaves none; one with anything in it stays.
    for (fs::path up = fs::path(c.path).parent_path(); !up.empty(); up = up.parent_path()) {
      if (!into.remove_if_empty(up.generic_string())) break;
    }
  };
  // Removals first, the deepest first, so that a folder the team turned into a file (or the
  // other way round) is out of the way before the new entry is written.
  std::sort(removals.begin(), removals.end(), [](const Change& a, const Change& b) { return a.path > b.path; });
  for (const Change& c : removals) {
    if (inside_a_git_folder(c.path) || !project.stat(c.path)) continue;
    if (stands_as_base(repo, project, c.path, c.base)) remove(c);
    else left.push_back(c);
  }
  // What the team's tree brings is staged first, every file whole in one marked folder of the
  // program's in the project (one record for the set, one sync for all), and then each is moved
  // into its place: a kill leaves each pulled file old or new, never cut short, and the staging
  // folder goes with the next start. The entry is looked at again just before its move: a file
  // that appeared at a new name meanwhile is never replaced (the move refuses to).
  std::vector<std::pair<const Change*, std::size_t>> staged;
  std::optional<files::Temporary> stage;
  std::optional<files::UserFolder> staging;
  for (const Change& c : writes) {
    if (inside_a_git_folder(c.path) || c.base.mode == GIT_FILEMODE_COMMIT || c.target.mode == GIT_FILEMODE_COMMIT) {
      continue;
    }
    if (!stands_as_base(repo, project, c.path, c.base)) {
      left.push_back(c);
      continue;
    }
    if (!is_file_mode(c.target.mode) || is_agent_file(c.path)) {
      if (c.base.mode != GIT_FILEMODE_UNREADABLE) remove(c);
      continue;
    }
    Blob blob;
    if (git_blob_lookup(blob.out(), repo, &c.target.id) != 0) fail_git();
    const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    if (!stage) {
      stage.emplace(project, "pulled", files::Temporary::Kind::folder, 0700);
      staging.emplace(files::UserFolder::staging(*stage, batch));
    }
    staging->write(std::to_string(staged.size()), bytes, c.target.mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644);
    staged.emplace_back(&c, staged.size());
  }
  batch->finish();
  for (const auto& [c, number] : staged) {
    const fs::path relative(c->path);
    try {
      if (!stands_as_base(repo, project, c->path, c->base)) {
        left.push_back(*c);
        continue;
      }
      into.folder(relative.parent_path().generic_string(), true)
          .move_in(*staging, std::to_string(number), relative.filename().string(),
                   c->base.mode != GIT_FILEMODE_UNREADABLE);
    } catch (const Error& e) {
      if (c->base.mode == GIT_FILEMODE_UNREADABLE && into.kind(c->path) != files::EntryKind::missing) {
        left.push_back(*c);  // appeared meanwhile: the user's
        continue;
      }
      report_error("couldn't bring in a file the team changed", error_text(e));
      left.push_back(*c);
    }
  }
  batch->finish();

  if (git_index_read_tree(index, target) != 0) fail_git();
  std::vector<LeftAlone> out;
  for (const Change& c : left) {
    if (c.base.mode == GIT_FILEMODE_UNREADABLE) {
      git_index_remove_bypath(index, c.path.c_str());
    } else {
      git_index_entry entry{};
      entry.mode = c.base.mode;
      entry.id = c.base.id;
      entry.path = c.path.c_str();
      if (git_index_add(index, &entry) != 0) fail_git();
    }
    out.push_back({c.path, c.target});
  }
  return out;
}

bool is_page(std::string_view path) { return path.size() >= 5 && path.ends_with(".html"); }

// A free variant name for `page`: nothing of that name in the folder now, not given twice in
// this pull, and no file of that name in the index (one the team's commit adds is never
// overwritten by a variant).
std::string free_variant_name(const std::string& page, git_index* index, const fs::path& folder,
                              std::set<std::string>& given) {
  auto taken = [&](const std::string& name) {
    if (given.count(name)) return true;
    if (git_index_get_bypath(index, name.c_str(), 0)) return true;
    return files::entry_exists(folder / name);
  };
  std::string variant = variant_page_name(page, taken);
  given.insert(variant);
  return variant;
}

// The team's version of each page the pull left as the user has it, as a variant page beside it
// (listed with the conflicts), as for a page both sides changed.
void keep_team_pages_beside(git_repository* repo, const fs::path& folder, git_index* index,
                            const std::vector<LeftAlone>& left, std::set<std::string>& given,
                            std::vector<std::pair<std::string, std::string>>& variants, Synced& synced) {
  for (const LeftAlone& l : left) {
    if (!is_page(l.path) || !is_file_mode(l.target.mode) || is_agent_file(l.path)) continue;
    Blob blob;
    if (git_blob_lookup(blob.out(), repo, &l.target.id) != 0) fail_git();
    std::string variant = free_variant_name(l.path, index, folder, given);
    variants.emplace_back(variant, std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                               static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
    synced.conflicts.emplace_back(l.path, std::move(variant));
  }
}

// Writes the variant pages beneath the project (never through a link on the way) and stages them.
void write_variants(const files::UserFolder& project, git_index* index,
                    const std::vector<std::pair<std::string, std::string>>& variants) {
  for (const auto& [name, bytes] : variants) {
    const fs::path relative(name);
    project.folder(relative.parent_path().generic_string(), true).write(relative.filename().string(), bytes);
    if (git_index_add_bypath(index, name.c_str()) != 0) fail_git();
  }
}

git_tree* tree_of_commit(git_repository* repo, const git_oid* id) {
  if (!id) return nullptr;
  Commit commit;
  if (git_commit_lookup(commit.out(), repo, id) != 0) fail_git();
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, commit.get()) != 0) fail_git();
  return tree;
}

// The fast-forward to the team's commit: its files brought in first, the branch moved after,
// so a pull cut off in between leaves the branch where the files were committed from, and the
// next pull records what was written as local edits and merges the rest.
void fast_forward_to(git_repository* repo, const fs::path& folder, const git_oid& remote_id,
                     Synced& synced) {
  const std::optional<git_oid> head = head_oid_if_any(repo);
  Tree base(tree_of_commit(repo, head ? &*head : nullptr));
  Tree target(tree_of_commit(repo, &remote_id));
  Index index;
  if (git_repository_index(index.out(), repo) != 0) fail_git();
  const files::UserFolder project = files::UserFolder::open(folder, folder.string());
  const std::vector<LeftAlone> left = bring_in_tree(repo, project, index.get(), base.get(), target.get());
  std::set<std::string> given;
  std::vector<std::pair<std::string, std::string>> variants;
  keep_team_pages_beside(repo, folder, index.get(), left, given, variants, synced);
  write_variants(project, index.get(), variants);
  if (git_index_write(index.get()) != 0) fail_git();
  Reference main;
  if (git_reference_lookup(main.out(), repo, kMainRef) != 0) fail_git();
  Reference moved;
  if (git_reference_set_target(moved.out(), main.get(), &remote_id, "Pull the team's changes") != 0) fail_git();
}

struct ConflictEntry {
  std::optional<git_index_entry> ancestor, ours, theirs;
  std::string ancestor_path, ours_path, theirs_path;
};

std::optional<git_index_entry> copy_entry(const git_index_entry* e, std::string& path_store) {
  if (!e) return std::nullopt;
  path_store = e->path ? e->path : "";
  git_index_entry copy = *e;
  return copy;
}

// Commits local edits before the forced checkouts of a pull or restore. A commit that failed
// stops the caller: a forced checkout after it would overwrite the work it could not record.
void record_edits(const fs::path& folder, const std::string& message, const char* failure) {
  try {
    context::commit_project(folder, message);
  } catch (const std::exception& e) {
    throw Error::wrap(failure, e);
  }
}

// The merge of the team's commit into HEAD, with the conflict policy of shared projects.
void merge_team_commit(git_repository* repo, const fs::path& folder, const git_oid& theirs_id,
                       Synced& synced) {
  if (git_repository_is_bare(repo) || !git_repository_workdir(repo)) {
    throw Error("not a working checkout");
  }
  Commit ours;
  {
    git_oid id = head_oid(repo);
    if (git_commit_lookup(ours.out(), repo, &id) != 0) fail_git();
  }
  Commit theirs;
  if (git_commit_lookup(theirs.out(), repo, &theirs_id) != 0) fail_git();
  Index merged;
  if (git_merge_commits(merged.out(), repo, ours.get(), theirs.get(), nullptr) != 0) fail_git();

  std::vector<std::pair<std::string, std::string>> kept;  // variant name, teammates' bytes
  std::set<std::string> variant_names;
  if (git_index_has_conflicts(merged.get())) {
    std::vector<ConflictEntry> conflicts;
    {
      ConflictIterator it;
      if (git_index_conflict_iterator_new(it.out(), merged.get()) != 0) fail_git();
      for (;;) {
        const git_index_entry *a = nullptr, *o = nullptr, *t = nullptr;
        int rc = git_index_conflict_next(&a, &o, &t, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) continue;
        ConflictEntry c;
        c.ancestor = copy_entry(a, c.ancestor_path);
        c.ours = copy_entry(o, c.ours_path);
        c.theirs = copy_entry(t, c.theirs_path);
        conflicts.push_back(std::move(c));
      }
    }
    for (ConflictEntry& c : conflicts) {
      const std::string& raw = c.ours ? c.ours_path : c.theirs ? c.theirs_path : c.ancestor_path;
      std::string path = path_text(raw.c_str());
      if (git_index_conflict_remove(merged.get(), raw.c_str()) != 0) fail_git();
      std::optional<git_index_entry> keep = c.ours ? c.ours : c.theirs;
      if (keep) {
        keep->path = c.ours ? c.ours_path.c_str() : c.theirs_path.c_str();
        keep->flags &= static_cast<std::uint16_t>(~GIT_INDEX_ENTRY_STAGEMASK);
        if (git_index_add(merged.get(), &*keep) != 0) fail_git();
      }
      if (!(c.ours && c.theirs) || !is_page(path)) continue;
      std::string variant = free_variant_name(path, merged.get(), folder, variant_names);
      Blob blob;
      if (git_blob_lookup(blob.out(), repo, &c.theirs->id) != 0) fail_git();
      std::string bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                        static_cast<std::size_t>(git_blob_rawsize(blob.get())));
      kept.emplace_back(variant, std::move(bytes));
      synced.conflicts.emplace_back(path, variant);
    }
  }

  git_oid tree_id;
  if (git_index_write_tree_to(&tree_id, merged.get(), repo) != 0) fail_git();
  Tree tree;
  if (git_tree_lookup(tree.out(), repo, &tree_id) != 0) fail_git();
  // The merged files are brought in from what the edits were committed as, then the
  // teammates' variants are written, all beneath the project; the merge is committed last.
  Tree ours_tree;
  if (git_commit_tree(ours_tree.out(), ours.get()) != 0) fail_git();
  Index index;
  if (git_repository_index(index.out(), repo) != 0) fail_git();
  const files::UserFolder project = files::UserFolder::open(folder, folder.string());
  const std::vector<LeftAlone> left = bring_in_tree(repo, project, index.get(), ours_tree.get(), tree.get());
  keep_team_pages_beside(repo, folder, index.get(), left, variant_names, kept, synced);
  write_variants(project, index.get(), kept);
  if (git_index_write(index.get()) != 0) fail_git();
  git_oid final_tree_id;
  if (git_index_write_tree(&final_tree_id, index.get()) != 0) fail_git();
  Tree final_tree;
  if (git_tree_lookup(final_tree.out(), repo, &final_tree_id) != 0) fail_git();

  Signature sig;
  if (context::commit_signature(sig.out(), repo) != 0) fail_git();
  std::string message = "Merge the team's changes";
  if (!synced.conflicts.empty()) {
    message += " (kept both versions of ";
    for (std::size_t i = 0; i < synced.conflicts.size(); ++i) {
      if (i) message += ", ";
      message += synced.conflicts[i].first;
    }
    message += ")";
  }
  const git_commit* parents[] = {ours.get(), theirs.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                        final_tree.get(), 2, parents) != 0) {
    fail_git();
  }
}

// Removes the project's .claude folder, which a clone of the shared project brings with the
// team's tree: the agent's configuration of a teammate must not act on this machine. A link
// named .claude goes itself, never its target. What stands at a pulled name is left alone here:
// the pull writes no agent file and no link (bring_in_tree removes them where they stand as the
// last commit holds them), so whatever is still there is the user's own.
// Like any removal error, a project that can't be opened any more is said in the log only: the
// pull itself is done.
void remove_agent_folder(const fs::path& folder) {
  try {
    files::UserFolder::open(folder, folder.string()).remove(".claude");
  } catch (const Error& e) {
    report_error("couldn't remove the agent's configuration of the shared project", error_text(e));
  }
}

}  // namespace

Json synced_to_json(const Synced& synced) {
  Json conflicts = Json::array();
  for (const auto& [page, variant] : synced.conflicts) conflicts.push_back(Json::array({page, variant}));
  return Json{{"pulled", synced.pulled}, {"conflicts", conflicts}, {"pushed", synced.pushed}};
}

std::string shared_repo_url(std::string_view full_name) {
  return endpoints::base(endpoints::Key::github_web) + "/" + std::string(full_name) + ".git";
}

bool token_allowed_for(std::string_view url) {
  std::string want = origin_of(endpoints::base(endpoints::Key::github_web));
  return !want.empty() && origin_of(url) == want;
}

std::vector<std::string> changed_paths(git_repository* repo, const std::string& old_id,
                                       const std::string& new_id) {
  auto tree_of = [&](const std::string& id) -> git_tree* {
    git_oid oid;
    if (git_oid_fromstr(&oid, id.c_str()) != 0) return nullptr;
    Commit commit;
    if (git_commit_lookup(commit.out(), repo, &oid) != 0) return nullptr;
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit.get()) != 0) return nullptr;
    return tree;
  };
  Tree old_tree(tree_of(old_id));
  Tree new_tree(tree_of(new_id));
  Diff diff;
  std::vector<std::string> out;
  if (git_diff_tree_to_tree(diff.out(), repo, old_tree.get(), new_tree.get(), nullptr) != 0) {
    return out;
  }
  std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (!path) continue;
    out.push_back(path_text(path));
  }
  return out;
}

bool push_shared_project(git_repository* repo, const std::string& url, const std::string& token) {
  Remote remote;
  if (git_remote_create_anonymous(remote.out(), repo, url.c_str()) != 0) fail_git();
  GitHubRemote payload{&token, {}};
  git_push_options opts = GIT_PUSH_OPTIONS_INIT;
  opts.callbacks = github_callbacks(payload);
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  char mapping[] = "refs/heads/main:refs/heads/main";
  char* mappings[] = {mapping};
  git_strarray refs{mappings, 1};
  int rc = git_remote_push(remote.get(), &refs, &opts);
  if (rc == GIT_ENONFASTFORWARD) return false;
  if (rc != 0) fail_with_cause("couldn't push to the shared project");
  if (!payload.rejected.empty()) return false;
  // The pushed commit is the team's tip now: record it, so that nothing amends it later and the
  // next sync sees nothing left to push.
  git_oid main_id;
  if (git_reference_name_to_id(&main_id, repo, kMainRef) == 0) {
    Reference tracking;
    git_reference_create(tracking.out(), repo, kTrackingRef, &main_id, 1, "Pushed to the team");
  }
  return true;
}

Synced pull_shared_project(const fs::path& folder, const std::string& url,
                           const std::string& token) {
  std::lock_guard lock(context::project_git_lock(folder));
  record_edits(folder, "Edits", "couldn't record your edits before syncing");
  context::Repository repo = context::open_repository(folder);
  if (!repo) fail_git();

  Synced synced;
  for (int attempt = 0; attempt < kPushAttempts; ++attempt) {
    fetch_team_branch(repo.get(), url, token);
    git_oid old = head_oid(repo.get());
    Annotated remote(remote_main_commit(repo.get()));
    if (remote) {
      git_oid remote_id = *git_annotated_commit_id(remote.get());
      git_merge_analysis_t analysis;
      git_merge_preference_t preference;
      const git_annotated_commit* heads[] = {remote.get()};
      if (git_merge_analysis(&analysis, &preference, repo.get(), heads, 1) != 0) fail_git();
      if (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) {
        fast_forward_to(repo.get(), folder, remote_id, synced);
        auto paths = changed_paths(repo.get(), oid_hex(old), oid_hex(remote_id));
        synced.pulled.insert(synced.pulled.end(), paths.begin(), paths.end());
      } else if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) {
      } else {
        merge_team_commit(repo.get(), folder, remote_id, synced);
        auto paths = changed_paths(repo.get(), oid_hex(old), oid_hex(remote_id));
        synced.pulled.insert(synced.pulled.end(), paths.begin(), paths.end());
      }
    }
    Annotated tip(remote_main_commit(repo.get()));
    auto head = head_oid_if_any(repo.get());
    if (tip && head && git_oid_equal(git_annotated_commit_id(tip.get()), &*head)) break;
    if (push_shared_project(repo.get(), url, token)) {
      synced.pushed = true;
      break;
    }
  }

  std::stable_sort(synced.pulled.begin(), synced.pulled.end());
  synced.pulled.erase(std::unique(synced.pulled.begin(), synced.pulled.end()), synced.pulled.end());
  remove_agent_folder(folder);
  return synced;
}

void first_push(const fs::path& folder, const std::string& login, const std::string& url,
                const std::string& token) {
  std::lock_guard lock(context::project_git_lock(folder));
  context::set_commit_identity(folder, login);
  try {
    context::commit_project(folder, "Edits");
  } catch (const Error& e) {
    report_error("couldn't commit " + folder.string(), e.message());
  }
  context::Repository repo = context::open_repository(folder);
  if (!repo) fail_git();
  if (!push_shared_project(repo.get(), url, token)) throw Error("GitHub refused the first push");
}

void clone_shared_repo(const std::string& token, const std::string& url, const fs::path& folder,
                       const std::string& login) {
  GitHubRemote payload{&token, {}};
  git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
  opts.fetch_opts.callbacks = github_callbacks(payload);
  opts.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  git_repository* raw = nullptr;
  if (git_clone(&raw, url.c_str(), folder.c_str(), &opts) != 0) {
    fail_with_cause("couldn't download the shared project");
  }
  context::Repository repo(raw);
  context::set_commit_identity(folder, login);
}

std::optional<std::string> restore_to_revision(const fs::path& folder, const std::string& revision,
                                               const std::string& message) {
  std::lock_guard lock(context::project_git_lock(folder));
  record_edits(folder, "Before restore", "couldn't record the current files before restoring");
  context::Repository repo = context::open_repository(folder);
  if (!repo) fail_git();
  Object target;
  if (git_revparse_single(target.out(), repo.get(), revision.c_str()) != 0) fail_git();
  Object tree;
  if (git_object_peel(tree.out(), target.get(), GIT_OBJECT_TREE) != 0) fail_git();
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  if (git_checkout_tree(repo.get(), tree.get(), &opts) != 0) fail_git();
  // The full 40-digit id: a short one becomes ambiguous as the history grows.
  return context::commit_changes(repo.get(), message, false, {});
}

}  // namespace morvane::share
