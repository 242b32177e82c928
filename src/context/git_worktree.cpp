#include "context/git_worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "core/error.hpp"
#include "core/git_library.hpp"
#include "core/path_guard.hpp"
#include "core/user_folder.hpp"

namespace morvane::context {

namespace {

// git's own bound for a "gitdir:" file.
constexpr std::size_t kMaxGitFileBytes = std::size_t{1} << 20;
// What git reads of a HEAD file.
constexpr std::size_t kHeadBytes = 255;

enum class Small { read, not_regular, failed };

// Up to `max` bytes of the regular file at `path` (links followed, as git follows them), never
// waiting on a FIFO or device. These files may lie outside the project (a "gitdir:" names any
// folder), so they are read by path: only ever read, and only to tell whether a folder is a
// repository.
Small read_small(const std::string& path, std::size_t max, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Small::not_regular : Small::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Small::not_regular;
  }
  out.assign(std::min<std::size_t>(max, static_cast<std::size_t>(st.st_size)), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Small::failed;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return Small::read;
}

// git's test of a HEAD: a link into "refs/", "ref: refs/…", or an object id.
bool valid_head(const std::string& gitdir) {
  const std::string path = gitdir + "/HEAD";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char buf[kHeadBytes + 1];
    const ssize_t n = ::readlink(path.c_str(), buf, kHeadBytes);
    return n >= 5 && std::memcmp(buf, "refs/", 5) == 0;
  }
  std::string text;
  if (read_small(path, kHeadBytes, text) != Small::read) return false;
  std::string_view rest(text);
  if (rest.starts_with("ref:")) {
    rest.remove_prefix(4);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    if (rest.starts_with("refs/")) return true;
  }
  constexpr std::size_t kHexDigits = 40;
  return text.size() >= kHexDigits &&
         std::all_of(text.begin(), text.begin() + kHexDigits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The folder that holds a repository's objects and refs: its `commondir` when it names one.
std::optional<std::string> common_dir(const std::string& gitdir) {
  const std::string path = gitdir + "/commondir";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return gitdir;
  std::string text;
  // git stops with an error on a commondir it can't read: no repository it could use.
  if (read_small(path, kMaxGitFileBytes, text) != Small::read || text.empty()) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.starts_with('/') ? text : gitdir + "/" + text;
}

bool is_git_directory(const std::string& dir) {
  if (!valid_head(dir)) return false;
  const auto common = common_dir(dir);
  return common && ::access((*common + "/objects").c_str(), X_OK) == 0 &&
         ::access((*common + "/refs").c_str(), X_OK) == 0;
}

bool ignored(git_repository* repo, const std::string& path, bool& failed) {
  int out = 0;
  if (git_ignore_path_is_ignored(&out, repo, path.c_str()) != 0) {
    failed = true;
    return true;
  }
  return out != 0;
}

std::string without_slash(const std::string& dir) {
  return dir.ends_with('/') ? dir.substr(0, dir.size() - 1) : dir;
}

std::vector<std::string> sorted_names(const files::UserFolder& root, const std::string& dir) {
  std::vector<std::string> names = root.list(without_slash(dir));
  std::sort(names.begin(), names.end());
  return names;
}

bool walk_untracked(git_repository* repo, const files::UserFolder& root, const fs::path& workdir,
                    const std::string& dir, const std::function<bool(const std::string&)>& each) {
  std::vector<std::string> names;
  try {
    names = sorted_names(root, dir);
  } catch (const Error&) {
    return true;  // gone or unreadable meanwhile: nothing of it to list
  }
  bool failed = false;
  for (const auto& name : names) {
    if (name == ".git") continue;
    const std::string rel = dir + name;
    if (left_out_of_commits(rel)) continue;
    switch (root.kind(rel)) {
      case files::EntryKind::folder:
        if (holds_repository_of_its_own(workdir / rel)) continue;
        if (ignored(repo, rel + "/", failed)) {
          if (failed) return false;
          continue;
        }
        if (!walk_untracked(repo, root, workdir, rel + "/", each)) return false;
        break;
      case files::EntryKind::file:
      case files::EntryKind::link:
        if (ignored(repo, rel, failed)) {
          if (failed) return false;
          continue;
        }
        if (!each(rel)) return false;
        break;
      case files::EntryKind::missing:
      case files::EntryKind::other:
        break;  // a FIFO, socket or device: git lists none
    }
  }
  return true;
}

using Index = GitHandle<git_index, git_index_free>;

void check_rule_file(const files::UserFolder& root, const std::string& rel) {
  const files::EntryKind kind = root.kind(rel);
  // libgit2 passes over a folder at the name, as git does.
  if (kind == files::EntryKind::missing || kind == files::EntryKind::folder) return;
  try {
    (void)root.read(rel, kMaxRuleFileBytes, true);
  } catch (const Error&) {
    std::error_code ec;
    if (kind == files::EntryKind::link && files::path_is_inside(root.path(), root.path() / rel) &&
        fs::is_directory(root.path() / rel, ec)) {
      return;  // a link to a folder inside: passed over as a folder
    }
    throw;
  }
}

void check_rules_below(git_repository* repo, git_index* index, const files::UserFolder& root,
                       const fs::path& workdir, const std::string& dir) {
  check_rule_file(root, dir + ".gitignore");
  check_rule_file(root, dir + ".gitattributes");
  std::vector<std::string> names;
  try {
    names = sorted_names(root, dir);
  } catch (const Error&) {
    return;
  }
  for (const auto& name : names) {
    if (name == ".git") continue;
    const std::string rel = dir + name;
    if (root.kind(rel) != files::EntryKind::folder || holds_repository_of_its_own(workdir / rel)) continue;
    bool failed = false;
    // An ignored folder is walked by libgit2 only for what is tracked in it.
    if (ignored(repo, rel + "/", failed)) {
      std::size_t at = 0;
      if (failed) fail_git();
      if (index == nullptr || git_index_find_prefix(&at, index, (rel + "/").c_str()) != 0) continue;
    }
    check_rules_below(repo, index, root, workdir, rel + "/");
  }
}

}  // namespace

bool holds_repository_of_its_own(const fs::path& folder) {
  const std::string path = (folder / ".git").string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return is_git_directory(path);
  if (static_cast<std::size_t>(st.st_size) > kMaxGitFileBytes) return false;
  std::string text;
  const Small how = read_small(path, kMaxGitFileBytes, text);
  // A "gitdir:" file git can't open or read counts as a repository for it.
  if (how == Small::failed || (how == Small::read && text.size() != static_cast<std::size_t>(st.st_size))) return true;
  if (how != Small::read || !text.starts_with("gitdir: ")) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() < 9) return false;
  std::string dir = text.substr(8);
  if (!dir.starts_with('/')) dir = folder.string() + "/" + dir;
  return is_git_directory(dir);
}

bool for_each_untracked_below(git_repository* repo, const std::string& dir,
                              const std::function<bool(const std::string& path)>& each) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return true;
  try {
    const files::UserFolder root = files::UserFolder::open(workdir);
    return walk_untracked(repo, root, workdir, dir.ends_with('/') ? dir : dir + "/", each);
  } catch (const Error& e) {
    git_error_set_str(GIT_ERROR_OS, error_text(e).c_str());
    return false;
  }
}

bool passed_over_folder(git_repository* repo, std::string_view path, std::vector<std::string>& folders) {
  if (!path.ends_with('/')) return false;
  const char* workdir = git_repository_workdir(repo);
  if (workdir != nullptr && !holds_repository_of_its_own(fs::path(workdir) / path)) folders.emplace_back(path);
  return true;
}

bool stage_folders(git_repository* repo, git_index* index, const std::vector<std::string>& folders,
                   const std::function<bool(const std::string& path)>& accept) {
  for (const auto& folder : folders) {
    const bool staged = for_each_untracked_below(repo, folder, [&](const std::string& path) {
      return !accept(path) || git_index_add_bypath(index, path.c_str()) == 0;
    });
    if (!staged) return false;
  }
  return true;
}

void check_rule_files(git_repository* repo, const fs::path& workdir) {
  const files::UserFolder root = files::UserFolder::open(workdir);
  Index index;
  if (git_repository_index(index.out(), repo) != 0) *index.out() = nullptr;
  check_rule_file(root, ".gitmodules");
  check_rules_below(repo, index.get(), root, workdir, "");
}

}  // namespace morvane::context
