#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "context/git_worktree.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/git_library.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"

namespace morvane::context {

namespace {

// The e-mail domain GitHub gives every account for commits made on its behalf.
constexpr const char* kNoReplyDomain = "users.noreply.github.com";
// The signature of commits in repositories without a configured user.
constexpr const char* kFallbackName = "Morvane";
constexpr const char* kFallbackEmail = "morvane@localhost";

template <class T, auto Free>
using Owned = GitHandle<T, Free>;

using Index = Owned<git_index, git_index_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Config = Owned<git_config, git_config_free>;

std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

// HEAD peeled to its commit (null when HEAD is unborn or leads to no commit).
git_commit* head_commit(git_repository* repo) {
  Reference head;
  if (git_repository_head(head.out(), repo) != 0) return nullptr;
  Object obj;
  if (git_reference_peel(obj.out(), head.get(), GIT_OBJECT_COMMIT) != 0) return nullptr;
  return reinterpret_cast<git_commit*>(std::exchange(*obj.out(), nullptr));
}

struct FilterPayload {
  const PathFilter* filter;
  git_repository* repo;
  // Folders libgit2 took for a repository of their own that git does not (their .git is empty,
  // no repository, or no folder at all): their files are staged one by one after the add step.
  std::vector<std::string> not_nested;
};

}  // namespace

bool left_out_of_commits(std::string_view path) {
  if (path.ends_with('/')) return true;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (files::is_temporary_name(part) || files::is_old_temporary_name(part)) return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

namespace {

int add_all_callback(const char* path, const char* matched, void* payload) {
  auto* p = static_cast<FilterPayload*>(payload);
  if (passed_over_folder(p->repo, path, p->not_nested)) return 1;
  if (left_out_of_commits(path)) return 1;
  if (!p->filter || !*p->filter) return 0;
  return (*p->filter)(path, matched ? matched : "") ? 0 : 1;
}

}  // namespace

std::recursive_mutex& project_git_lock(const fs::path& folder) {
  static std::mutex table_mu;
  static auto* table = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>();
  std::error_code ec;
  fs::path key = fs::absolute(folder, ec);
  if (ec) key = folder;
  std::string text = key.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::lock_guard lock(table_mu);
  auto& slot = (*table)[text];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

int commit_signature(git_signature** out, git_repository* repo) {
  if (git_signature_default(out, repo) == 0) return 0;
  return git_signature_now(out, kFallbackName, kFallbackEmail);
}

void RepositoryCloser::operator()(git_repository* repo) const { git_repository_free(repo); }

Repository open_repository(const fs::path& folder) {
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    return nullptr;
  }
  return Repository(repo);
}

std::optional<std::string> commit_changes(git_repository* repo, const std::string& message,
                                          bool amend, const PathFilter& filter) {
  Index index;
  if (git_repository_index(index.out(), repo) != 0) return std::nullopt;
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray every_path{patterns, 1};
  const char* workdir = git_repository_workdir(repo);
  if (workdir != nullptr) {
    // libgit2 opens every rule file on its way without a look at what it is: one that would hold
    // the commit for good or take its rules from outside the project stops it here, said.
    try {
      check_rule_files(repo, workdir);
    } catch (const Error& e) {
      git_error_set_str(GIT_ERROR_OS, error_text(e).c_str());
      return std::nullopt;
    }
  }
  FilterPayload payload{&filter, repo, {}};
  if (git_index_add_all(index.get(), &every_path, GIT_INDEX_ADD_DEFAULT, add_all_callback, &payload) !=
      0) {
    return std::nullopt;
  }
  if (!stage_folders(repo, index.get(), payload.not_nested,
                     [&](const std::string& path) { return !filter || filter(path, "*"); })) {
    return std::nullopt;
  }
  if (git_index_update_all(index.get(), &every_path, nullptr, nullptr) != 0) return std::nullopt;
  if (git_index_write(index.get()) != 0) return std::nullopt;
  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index.get()) != 0) return std::nullopt;
  Tree tree;
  if (git_tree_lookup(tree.out(), repo, &tree_id) != 0) return std::nullopt;

  git_commit* parent = head_commit(repo);
  struct CommitFree {
    git_commit* c;
    ~CommitFree() {
      if (c) git_commit_free(c);
    }
  } parent_guard{parent};

  git_oid id;
  if (amend) {
    if (!parent) return std::nullopt;
    if (git_commit_amend(&id, parent, "HEAD", nullptr, nullptr, nullptr, message.c_str(),
                         tree.get()) != 0) {
      return std::nullopt;
    }
    return oid_hex(id);
  }
  if (parent && git_oid_equal(git_commit_tree_id(parent), &tree_id)) return std::nullopt;
  Signature sig;
  if (commit_signature(sig.out(), repo) != 0) return std::nullopt;
  const git_commit* parents[] = {parent};
  if (git_commit_create(&id, repo, "HEAD", sig.get(), sig.get(), nullptr, message.c_str(),
                        tree.get(), parent ? 1 : 0, parent ? parents : nullptr) != 0) {
    return std::nullopt;
  }
  return oid_hex(id);
}

void set_commit_identity(const fs::path& folder, const std::string& login) {
  Repository repo = open_repository(folder);
  if (!repo) fail_git();
  Config config;
  if (git_repository_config(config.out(), repo.get()) != 0) fail_git();
  if (git_config_set_string(config.get(), "user.name", login.c_str()) != 0) {
    fail_git();
  }
  std::string email = login + "@" + kNoReplyDomain;
  if (git_config_set_string(config.get(), "user.email", email.c_str()) != 0) {
    fail_git();
  }
}

std::string oid_text(std::string_view full_id) { return std::string(full_id.substr(0, 7)); }

std::optional<std::string> commit_project_full(const fs::path& folder, const std::string& message) {
  std::lock_guard lock(project_git_lock(folder));
  Repository repo = open_repository(folder);
  if (!repo) return std::nullopt;
  // Nothing to commit leaves no git error behind; a failed step does, and is not "nothing".
  git_error_clear();
  auto id = commit_changes(repo.get(), message, false, {});
  if (!id) {
    if (git_error_last() != nullptr) fail_git();
    return std::nullopt;
  }
  return id;
}

std::optional<std::string> commit_project(const fs::path& folder, const std::string& message) {
  auto id = commit_project_full(folder, message);
  if (!id) return std::nullopt;
  return oid_text(*id);
}

void commit_unless_folder(const projects::Project& project, const std::string& message) {
  if (project.kind == projects::Kind::folder) return;
  try {
    commit_project(project.path, message);
  } catch (const Error& e) {
    // The change is made and stays; the next commit that works records it. The command that made
    // it answers as done, and the failure is said here.
    report_error("couldn't commit the change to " + project.name, error_text(e));
  }
}

namespace {

// Which of `files` a running process has open, all of them when a git process runs with its
// working folder in `folder` (git closes a lock before the rename that ends it). One look through
// /proc for the whole set. Unreadable processes are other users', which can't write this folder's
// repository as the user.
std::set<fs::path> git_locks_in_use(const std::vector<fs::path>& files, const fs::path& folder) {
  std::set<fs::path> held;
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  const std::string inside = real_folder.string();
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
      std::error_code lec;
      const std::string target = fs::read_symlink(fd.path(), lec).string();
      if (lec) continue;
      for (const auto& file : files) {
        if (target == file.string() || target == file.string() + " (deleted)") held.insert(file);
      }
    }
    const auto comm = files::read_file(proc.path() / "comm");
    if (comm && comm->starts_with("git")) {
      std::error_code cec;
      const std::string cwd = fs::read_symlink(proc.path() / "cwd", cec).string();
      if (!cec && (cwd == inside || cwd.starts_with(inside + "/"))) return {files.begin(), files.end()};
    }
  }
  return held;
}

// The lock files a killed git step can leave in a repository: beside its index, HEAD and the
// other files at the top of `.git`, and beside each ref (`refs/heads/main.lock`, which a pull or
// commit killed while it moved the branch leaves). Regular files only, never through a link; the
// walk of refs/ stops after a bound a repository's refs never reach.
std::vector<fs::path> git_lock_files(const fs::path& git_dir) {
  std::vector<fs::path> out;
  auto regular = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  for (const char* name : {"index.lock", "HEAD.lock", "ORIG_HEAD.lock", "FETCH_HEAD.lock", "MERGE_HEAD.lock",
                           "config.lock", "packed-refs.lock", "shallow.lock"}) {
    if (regular(git_dir / name)) out.push_back(git_dir / name);
  }
  std::error_code ec;
  constexpr int kMostEntries = 100000;
  int seen = 0;
  fs::recursive_directory_iterator it(git_dir / "refs", fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++seen > kMostEntries) break;
    const fs::path& p = it->path();
    if (p.extension() == ".lock" && regular(p)) out.push_back(p);
  }
  return out;
}

}  // namespace

int remove_stale_git_locks(const fs::path& folder, std::chrono::system_clock::time_point older_than) {
  const fs::path git_dir = folder / ".git";
  struct stat dir {};
  if (::lstat(git_dir.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return 0;
  struct Candidate {
    fs::path path, real;
    struct stat st;
  };
  std::vector<Candidate> stale;
  std::vector<fs::path> reals;
  for (const auto& lock : git_lock_files(git_dir)) {
    struct stat st {};
    if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed >= older_than) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(lock, ec);
    if (ec) continue;
    stale.push_back({lock, real, st});
    reals.push_back(real);
  }
  if (stale.empty()) return 0;
  const auto held = git_locks_in_use(reals, folder);
  // Taken under the project's git lock, so none of this program's git steps is making one now.
  std::lock_guard guard(project_git_lock(folder));
  int removed = 0;
  for (const auto& lock : stale) {
    if (held.contains(lock.real)) continue;
    struct stat again {};
    if (::lstat(lock.path.c_str(), &again) != 0 || again.st_ino != lock.st.st_ino || again.st_dev != lock.st.st_dev) {
      continue;
    }
    if (::unlink(lock.path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::optional<std::string> commit_or_amend(const fs::path& folder, const std::string& label,
                                           const std::string& detail) {
  std::lock_guard lock(project_git_lock(folder));
  Repository repo = open_repository(folder);
  if (!repo) return std::nullopt;
  std::string message = label + ": " + detail;
  git_commit* head = head_commit(repo.get());
  if (!head) return std::nullopt;
  const char* summary = git_commit_summary(head);
  std::string head_summary = summary && text::is_valid_utf8(summary) ? summary : "";
  git_commit_free(head);
  std::string prefix = label + ":";
  git_error_clear();
  if (head_summary.compare(0, prefix.size(), prefix) == 0) {
    if (!commit_changes(repo.get(), message, true, {})) fail_git();
    return std::string();
  }
  auto id = commit_changes(repo.get(), message, false, {});
  if (!id) {
    if (git_error_last() != nullptr) fail_git();
    return std::nullopt;
  }
  return oid_text(*id);
}

std::optional<std::string> git_user_name(const fs::path& folder) {
  Repository repo = open_repository(folder);
  if (!repo) return std::nullopt;
  Config config;
  if (git_repository_config(config.out(), repo.get()) != 0) return std::nullopt;
  git_buf buf = GIT_BUF_INIT;
  if (git_config_get_string_buf(&buf, config.get(), "user.name") != 0) return std::nullopt;
  std::string name(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

void init_project_repo(const fs::path& folder) {
  if (files::entry_exists(folder / ".git")) return;
  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  opts.initial_head = "main";
  git_repository* raw = nullptr;
  if (git_repository_init_ext(&raw, folder.c_str(), &opts) != 0) return;
  Repository repo(raw);
  try {
    files::write_file_atomic(folder / ".gitignore", kProjectGitignore);
  } catch (const Error&) {
  }
  commit_changes(repo.get(), "Create project", false, {});
}

}  // namespace morvane::context
