// The pull-request hand-off and the commit, push and pull request of `open_pull_request`.
#include "handoff/pull_request.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include <unicode/unistr.h>

#include "account/credentials.hpp"
#include "account/github.hpp"
#include "context/git.hpp"
#include "context/git_handle.hpp"
#include "context/git_worktree.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/git_library.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "share/engine.hpp"
#include "share/github_remote.hpp"
#include "share/github_share.hpp"

namespace morvane::handoff {

namespace {

namespace asio = boost::asio;

using Repo = context::GitHandle<git_repository, git_repository_free>;
using Reference = context::GitHandle<git_reference, git_reference_free>;
using Commit = context::GitHandle<git_commit, git_commit_free>;
using Tree = context::GitHandle<git_tree, git_tree_free>;
using TreeEntry = context::GitHandle<git_tree_entry, git_tree_entry_free>;
using Index = context::GitHandle<git_index, git_index_free>;
using Remote = context::GitHandle<git_remote, git_remote_free>;
using Signature = context::GitHandle<git_signature, git_signature_free>;
using Worktree = context::GitHandle<git_worktree, git_worktree_free>;

// In bytes. too_large tests with ">", so a file of exactly 10,000,000 bytes is still staged.
constexpr std::uintmax_t kLargestFile = 10'000'000;
// Limits only the list written into the pull request's description; the vector commit_work returns
// stays whole.
constexpr std::size_t kListedPaths = 20;

using context::fail_git;
using context::fail_with_cause;

// Empty text counts as blank too, because the search finds no character. push_handoff_branch then
// stays on the current branch.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// An "owner/name" that GitHub's naming rules allow (share::is_repo_full_name): anything else would
// change what an address or an API path names.
std::optional<std::string> checked_full_name(std::string_view path) {
  if (!share::is_repo_full_name(path)) return std::nullopt;
  return std::string(path);
}

// The host of an address "scheme://[user@]host[:port]/...", lower-cased.
std::string host_of_authority(std::string_view authority) {
  // Cuts at the last "@", so user information that itself holds an "@" goes as a whole: "a@b@host"
  // gives "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it ends at "]" and not at the first colon:
  // "[::1]:8080" gives "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return text::ascii_lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return text::ascii_lower(authority.substr(0, authority.find(':')));
}

// Taken from the configured web endpoint, so github_full_name accepts whichever host that names.
// Both sides of its comparison go through host_of_authority, which drops ports and letter case
// alike.
std::string github_web_host() {
  std::string web = endpoints::base(endpoints::Key::github_web);
  std::string_view rest(web);
  auto scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  return host_of_authority(rest.substr(0, rest.find_first_of("/?#")));
}

// The commit HEAD points to (the caller owns it); null for an unborn branch when `unborn_ok`,
// else git's error.
git_commit* head_commit(git_repository* repo, bool unborn_ok) {
  Reference head;
  int rc = git_repository_head(head.out(), repo);
  if (unborn_ok && (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND)) return nullptr;
  if (rc != 0) fail_git();
  git_object* peeled = nullptr;
  // Peeling to GIT_OBJECT_COMMIT yields a commit or an error, which is what makes the cast below
  // valid.
  if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT) != 0) fail_git();
  return reinterpret_cast<git_commit*>(peeled);
}

// Creates `branch` at HEAD's commit (never over an existing one) and points HEAD at it.
void branch_here(git_repository* repo, const std::string& branch) {
  // A branch needs a commit to start from, so a repository without commits fails here.
  Commit at(head_commit(repo, false));
  Reference created;
  if (git_branch_create(created.out(), repo, branch.c_str(), at.get(), 0) != 0) fail_git();
  // Only the HEAD reference moves. The new branch sits on the same commit, so the index, the files
  // and uncommitted work stay as they are.
  if (git_repository_set_head(repo, git_reference_name(created.get())) != 0) fail_git();
}

// The payload that stage_filter shares across the staging passes. One path can be offered by
// several passes; seen keeps it from entering left_out twice, while left_out keeps the order in
// which paths were first met.
struct Staging {
  fs::path root;
  git_repository* repo = nullptr;
  std::vector<std::string> left_out;
  std::set<std::string> seen;
  // Folders libgit2 took for repositories of their own that git doesn't: staged file by file.
  std::vector<std::string> folders;
};

// The status is read without following links, so a link to a huge file isn't too large: git stores
// the link, not its target. A path that is gone from the disk gives false as well, which lets its
// deletion be staged.
bool too_large(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto size = fs::file_size(file, ec);
  return !ec && size > kLargestFile;
}

// Asked for every path the staging passes would add, change or delete: a left-out path is
// skipped (and noted once), everything else is staged.
int stage_filter(const char* path, const char*, void* payload) {
  // The return value follows libgit2's convention for these callbacks: 0 stages the path, a
  // positive number skips it, a negative one would abort the pass.
  auto* staging = static_cast<Staging*>(payload);
  std::string relative = path ? path : "";
  // A folder holding a repository of its own stays out as a whole, as in the project's commits.
  if (staging->repo != nullptr && context::passed_over_folder(staging->repo, relative, staging->folders)) return 1;
  // The name rule doesn't need the file to exist. A committed ".env" that was deleted from the
  // disk is therefore left out too, and its deletion isn't committed.
  if (!left_out_by_name(relative) && !too_large(staging->root / relative)) return 0;
  if (staging->seen.insert(relative).second) staging->left_out.push_back(relative);
  return 1;
}

// Stages the working tree except the left-out paths, puts every left-out path that the index
// holds back to its content in HEAD (or out of the index when HEAD doesn't have it), and commits
// on HEAD when the tree differs from HEAD's. A failing step is reported, so an empty pull request
// is never opened over work that wasn't recorded.
std::vector<std::string> commit_work(git_repository* repo, const fs::path& root,
                                     const std::string& message) {
  Staging staging{root, repo, {}, {}, {}};
  // The rule files libgit2 opens on its way through the code folder, checked first: a FIFO
  // there would hold the staging for good, a link out would take its rules from outside.
  try {
    context::check_rule_files(repo, root);
  } catch (const Error& e) {
    // Wrapped so that this failure opens with the same words as every other failing step of the
    // commit.
    throw Error("couldn't commit the work", {error_text(e)});
  }
  Index index;
  if (git_repository_index(index.out(), repo) != 0) fail_with_cause("couldn't commit the work");
  // git_strarray takes mutable char pointers, so the pattern is a local array and not a string
  // literal.
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray everything{patterns, 1};
  // Order matters. The first pass adds new and changed files but not ignored ones, and the second
  // refreshes tracked files and drops those that were deleted. stage_folders comes last because
  // staging.folders is filled through the filter while the first two run. A failing pass stops the
  // chain.
  if (git_index_add_all(index.get(), &everything, GIT_INDEX_ADD_DEFAULT, stage_filter, &staging) < 0 ||
      git_index_update_all(index.get(), &everything, stage_filter, &staging) < 0 ||
      !context::stage_folders(repo, index.get(), staging.folders, [&](const std::string& path) {
        // Turns the filter's answer round: its 0 means "stage this", which is passed on as true.
        // Files in these folders thus meet the same name and size rules.
        return stage_filter(path.c_str(), nullptr, &staging) == 0;
      })) {
    fail_with_cause("couldn't commit the work");
  }
  // Null on an unborn branch. The tree then stays null as well, and the commit below becomes the
  // first one, without a parent.
  Commit parent(head_commit(repo, true));
  Tree parent_tree;
  if (parent && git_commit_tree(parent_tree.out(), parent.get()) != 0) {
    fail_with_cause("couldn't commit the work");
  }
  // Skipping a path leaves whatever the index already held for it. If the user had staged a
  // changed ".env", that version would be committed; giving the entry HEAD's mode and id prevents
  // this. The file on disk isn't touched.
  for (const std::string& path : staging.left_out) {
    TreeEntry committed;
    if (parent_tree && git_tree_entry_bypath(committed.out(), parent_tree.get(), path.c_str()) == 0) {
      git_index_entry entry{};
      entry.mode = git_tree_entry_filemode(committed.get());
      entry.id = *git_tree_entry_id(committed.get());
      entry.path = path.c_str();
      if (git_index_add(index.get(), &entry) != 0) fail_with_cause("couldn't commit the work");
    } else if (git_index_get_bypath(index.get(), path.c_str(), 0) != nullptr) {
      if (git_index_remove_bypath(index.get(), path.c_str()) != 0) {
        fail_with_cause("couldn't commit the work");
      }
    }
  }
  git_oid tree_id;
  // The index is saved before the comparison below, so the file on disk matches the tree even when
  // no commit follows.
  if (git_index_write(index.get()) != 0 || git_index_write_tree(&tree_id, index.get()) != 0) {
    fail_with_cause("couldn't commit the work");
  }
  // Nothing new to record, for example because the agent has already committed everything. This
  // isn't an error: the caller goes on to push the branch as it stands.
  if (parent && git_oid_equal(&tree_id, git_commit_tree_id(parent.get()))) return staging.left_out;
  Tree tree;
  Signature signature;
  if (git_tree_lookup(tree.out(), repo, &tree_id) != 0 ||
      context::commit_signature(signature.out(), repo) != 0) {
    fail_with_cause("couldn't commit the work");
  }
  // With no parent the array holds a null, but the count passed below is then 0, so it isn't read.
  const git_commit* parents[] = {parent.get()};
  git_oid commit_id;
  // Naming "HEAD" moves the current branch to the new commit, or creates it when unborn. libgit2
  // refuses if the first parent is no longer the branch's tip.
  if (git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr,
                        message.c_str(), tree.get(), parent ? 1 : 0, parents) != 0) {
    fail_with_cause("couldn't commit the work");
  }
  return staging.left_out;
}

// Pushes through an unnamed remote built from the owner/name, so origin's own address and any
// credentials in it aren't used, and nothing is added to the repository's configuration.
void push_branch(git_repository* repo, const std::string& full_name, const std::string& branch,
                 const std::string& token) {
  std::string url = share::shared_repo_url(full_name);
  Remote remote;
  if (git_remote_create_anonymous(remote.out(), repo, url.c_str()) != 0) {
    fail_with_cause("couldn't push the branch to GitHub");
  }
  // Holds a pointer to the token, so the token has to outlive the push. The rejected text is read
  // back once the push has returned.
  share::GitHubRemote payload{&token, {}};
  git_push_options opts = GIT_PUSH_OPTIONS_INIT;
  opts.callbacks = share::github_callbacks(payload);
  // No redirect is followed, so the push goes only to the address built above.
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  // The local branch onto the remote one of the same name.
  std::string mapping = "refs/heads/" + branch + ":refs/heads/" + branch;
  // The mapping has no leading "+", so it isn't a forced push: a remote branch with commits
  // missing here isn't overwritten.
  char* mappings[] = {mapping.data()};
  git_strarray refs{mappings, 1};
  if (git_remote_push(remote.get(), &refs, &opts) != 0) {
    fail_with_cause("couldn't push the branch to GitHub");
  }
  // The transfer can succeed while the server still refuses the branch, for example under a
  // protection rule. That refusal doesn't show in the return code, so it is checked apart.
  if (!payload.rejected.empty()) {
    throw Error("couldn't push the branch to GitHub", {payload.rejected});
  }
}

}  // namespace

// Lower-cases with ICU, then keeps runs of ASCII letters and digits and joins the first five with
// dashes. "Café Menu – v2" becomes "caf-menu-v2", as "é" separates like a space. A name without
// such characters gives an empty slug.
std::string handoff_slug(std::string_view name) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower()
      .toUTF8String(lowered);
  // Starts with one empty piece so that back() is valid from the first character on.
  std::vector<std::string> pieces(1);
  std::size_t i = 0;
  while (i < lowered.size()) {
    unsigned char c = static_cast<unsigned char>(lowered[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      pieces.back().push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A new piece begins only after a filled one, so a run of separators counts once. A trailing
    // separator leaves one empty piece, which the loop below skips.
    if (!pieces.back().empty()) pieces.emplace_back();
    // One character, however many bytes it takes, is one separator.
    i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  }
  std::string slug;
  int kept = 0;
  for (const std::string& piece : pieces) {
    if (piece.empty() || kept == 5) continue;
    if (!slug.empty()) slug.push_back('-');
    slug += piece;
    ++kept;
  }
  return slug;
}

// The remainder is below 0xFFFFF, so there are at most five digits: 1,700,000,000 leaves 259,925,
// which is "3f755". Values repeat after 1,048,575 seconds, about twelve days.
std::string handoff_suffix(std::uint64_t seconds) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t value = seconds % 0xFFFFFull;
  std::string out;
  // The body runs at least once, so a remainder of 0 gives "0" and not an empty suffix.
  do {
    out.insert(out.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return out;
}

std::string without_credentials(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::optional<std::string> github_full_name(std::string_view url) {
  std::string host;
  std::string_view path;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string name = text::ascii_lower(url.substr(0, scheme));
    if (name != "https" && name != "http" && name != "ssh" && name != "git" && name != "git+ssh" &&
        name != "ssh+git") {
      return std::nullopt;
    }
    std::string_view rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = host_of_authority(rest.substr(0, slash));
    path = rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
  } else {
    // The short SSH form "[user@]host:owner/name": a colon before any "/".
    auto colon = url.find(':');
    auto slash = url.find('/');
    // A "/" before the colon means a path such as "./a:b", not a host.
    if (colon == std::string_view::npos || colon == 0 || (slash != std::string_view::npos && slash < colon)) {
      return std::nullopt;
    }
    host = host_of_authority(url.substr(0, colon));
    path = url.substr(colon + 1);
  }
  if (host.empty() || host != github_web_host()) return std::nullopt;
  // Loops because the endings can be stacked: "owner/name.git/" first loses "/", then ".git".
  while (!path.empty()) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with(".git")) {
      path.remove_suffix(4);
    } else {
      break;
    }
  }
  while (!path.empty() && (path.front() == '/' || path.front() == ':')) path.remove_prefix(1);
  return checked_full_name(path);
}

// Folder names are compared exactly and against every component, so one at any depth excludes what
// lies below it. The secret names and endings are compared with the last component only, in lower
// case: "config/Server.PEM" is left out.
bool left_out_by_name(std::string_view relative) {
  static const std::set<std::string, std::less<>> kFolders = {".next", ".turbo", ".cache",
                                                              ".morvane", ".DS_Store", "node_modules"};
  static const std::set<std::string, std::less<>> kSecretNames = {
      ".npmrc", ".netrc", ".pypirc", "id_rsa", "id_ecdsa", "id_ed25519", "credentials", ".git-credentials"};
  static const char* const kSecretEndings[] = {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks"};
  std::string_view name = relative;
  std::size_t start = 0;
  // "<=" lets an empty path or the empty part after a trailing "/" count as a component. The step
  // past the end then stops the loop.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view component = relative.substr(start, end - start);
    if (kFolders.count(component)) return true;
    name = component;
    start = end + 1;
  }
  std::string lower = text::ascii_lower(name);
  // A prefix test, so ".env.local" and ".envrc" are left out along with ".env".
  if (lower.rfind(".env", 0) == 0 || kSecretNames.count(lower)) return true;
  for (const char* ending : kSecretEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

std::string pull_request_description(const std::string& body,
                                     const std::vector<std::string>& left_out) {
  if (left_out.empty()) return body;
  std::string out = body + "\n\nLeft out of this PR (secrets, dependencies or very large files):\n";
  for (std::size_t i = 0; i < left_out.size() && i < kListedPaths; ++i) {
    if (i) out += "\n";
    out += "- `" + left_out[i] + "`";
  }
  return out;
}

// Commits locally first and looks at origin afterwards. When origin isn't on GitHub, the work is
// already recorded on the branch, which is why that error can ask the user to push it. The work
// blocks, so open_pull_request runs it through run_blocking.
PushedBranch push_handoff_branch(const fs::path& folder, const std::string& message,
                                 const std::string& token, const std::optional<std::string>& branch) {
  Repo repo;
  // The search climbs from the folder through its parents, across file system borders too, so a
  // subfolder of a checkout will do.
  if (git_repository_open_ext(repo.out(), folder.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr) != 0) {
    fail_git();
  }
  if (git_repository_is_bare(repo.get()) || !git_repository_workdir(repo.get())) {
    throw Error("not a working checkout");
  }
  // The checkout's top and not the folder passed in, because the paths libgit2 hands to the filter
  // are relative to it.
  fs::path root = git_repository_workdir(repo.get());
  PushedBranch out;
  {
    // Held for the branch and the commit, which change HEAD and the index, and released before the
    // push so that network time doesn't keep others waiting.
    std::lock_guard lock(context::project_git_lock(root));
    // Before the commit, so that the work lands on the new branch and not on the one checked out
    // until now.
    if (branch && !blank(*branch)) branch_here(repo.get(), *branch);
    out.left_out = commit_work(repo.get(), root, message);
  }
  // Read after the commit: on an unborn branch HEAD only resolves once the first commit exists.
  Reference head;
  if (git_repository_head(head.out(), repo.get()) != 0) fail_git();
  // A detached HEAD has no branch name that could be pushed or named in the pull request.
  if (!git_reference_is_branch(head.get())) throw Error("not on a branch");
  out.branch = git_reference_shorthand(head.get());

  Remote origin;
  if (git_remote_lookup(origin.out(), repo.get(), "origin") != 0) fail_git();
  const char* address = git_remote_url(origin.get());
  if (!address || !*address) throw Error("origin has no URL");
  std::optional<std::string> full_name = github_full_name(address);
  if (!full_name) {
    throw Error("the repository isn't on GitHub (" + without_credentials(address) +
                "); push the branch " + out.branch + " yourself");
  }
  out.repository = *full_name;
  push_branch(repo.get(), out.repository, out.branch, token);
  return out;
}

// The token is checked before anything else, so without a GitHub connection nothing is committed
// or pushed. Next come the commit and push, then the repository's default branch as the base, and
// last the pull request, whose web address is returned.
asio::awaitable<std::string> open_pull_request(fs::path folder, std::string title, std::string body,
                                               std::optional<std::string> branch) {
  auto lookup = account::get_secret("github");
  std::optional<std::string> token = co_await std::move(lookup);
  if (!token || token->empty()) throw Error("connect GitHub in Settings \u2192 Integrations first");
  auto work = core::run_blocking([folder, title, secret = *token, branch] {
    return push_handoff_branch(folder, title, secret, branch);
  });
  PushedBranch pushed = co_await std::move(work);

  auto reading = account::github_request("GET", "/repos/" + pushed.repository);
  Json repository = co_await std::move(reading);
  // Used when the reply doesn't name a default branch as text.
  std::string base = "main";
  if (repository.is_object()) {
    auto it = repository.find("default_branch");
    if (it != repository.end() && it->is_string()) base = it->get<std::string>();
  }
  Json request = Json::object();
  request["title"] = title;
  request["body"] = pull_request_description(body, pushed.left_out);
  // A bare branch name is enough, because the branch was pushed to the same repository the pull
  // request is opened in.
  request["head"] = pushed.branch;
  request["base"] = base;
  auto opening = account::github_request("POST", "/repos/" + pushed.repository + "/pulls", request);
  Json made = co_await std::move(opening);
  if (made.is_object()) {
    auto it = made.find("html_url");
    if (it != made.end() && it->is_string()) co_return it->get<std::string>();
  }
  throw Error("GitHub didn't return the pull request");
}

bool is_local_source(std::string_view source) {
  return (!source.empty() && source.front() == '/') || source.rfind("~/", 0) == 0;
}

// A local source gets a worktree of the linked repository, anything else a fresh clone; both end
// with the new branch checked out in the checkout folder. The local way returns early and doesn't
// use the token.
void prepare_handoff_checkout(const std::string& source, const fs::path& linked_folder,
                              const std::string& branch, const std::string& name,
                              const fs::path& checkout, const std::optional<std::string>& token) {
  if (is_local_source(source)) {
    Repo repo;
    if (git_repository_open_ext(repo.out(), linked_folder.c_str(), 0, nullptr) != 0) {
      fail_with_cause("the linked folder isn't in a git repository");
    }
    Commit at(head_commit(repo.get(), false));
    Reference created;
    // Made before the worktree, which is told to check it out through opts.ref. Without a
    // reference libgit2 would make a branch named after the worktree, lacking the "morvane/"
    // prefix.
    if (git_branch_create(created.out(), repo.get(), branch.c_str(), at.get(), 0) != 0) fail_git();
    git_worktree_add_options opts = GIT_WORKTREE_ADD_OPTIONS_INIT;
    opts.ref = created.get();
    Worktree tree;
    if (git_worktree_add(tree.out(), repo.get(), name.c_str(), checkout.c_str(), &opts) != 0) {
      fail_with_cause("couldn't create a worktree");
    }
    return;
  }
  // A GitHub repository is recorded as owner/name, maybe followed by a subfolder.
  std::string_view rest = source;
  auto first = rest.find('/');
  // Finds the end of owner/name: "owner/name/app/web" is cut to "owner/name". With no "/" the
  // whole text is checked and refused.
  auto second = first == std::string_view::npos ? first : rest.find('/', first + 1);
  std::optional<std::string> full_name = checked_full_name(rest.substr(0, second));
  if (!full_name) throw Error("the linked code isn't on GitHub");
  std::string url = share::shared_repo_url(*full_name);
  // A local copy, since the payload keeps a pointer to it for the length of the clone.
  std::string secret = token.value_or("");
  share::GitHubRemote payload{&secret, {}};
  git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
  // Without a token the clone is tried with no credentials, which is enough for a public
  // repository.
  if (!secret.empty()) opts.fetch_opts.callbacks = share::github_callbacks(payload);
  opts.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  Repo repo;
  if (git_clone(repo.out(), url.c_str(), checkout.c_str(), &opts) != 0) {
    fail_with_cause("couldn't clone the repository (is GitHub connected in Settings \u2192 Integrations?)");
  }
  // The clone has checked out the remote's default branch, so the new branch starts at its tip.
  branch_here(repo.get(), branch);
}

// One name serves folder and branch: slug "menu" at second 1,700,000,000 gives the folder
// "menu-3f755" and the branch "morvane/menu-3f755". The parent folder is made first, then the
// checkout inside it.
asio::awaitable<HandoffCheckout> share_to_github_pr(fs::path base, std::string slug,
                                                    std::string source, fs::path linked_folder) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would wrap to a huge number in the unsigned conversion below.
  if (since.count() < 0) throw Error("the system clock is set before 1970");
  auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  std::string name = slug + "-" + handoff_suffix(seconds);
  HandoffCheckout out{base / name, "morvane/" + name};
  auto making = core::run_blocking([base] {
    // The checkouts' folder in the program's data folder, made beneath the data folder's handle:
    // a link standing at its name is replaced by a real folder, never followed, so no checkout
    // is ever written where it points.
    const files::UserFolder data = files::UserFolder::open_or_make(base.parent_path(), base.parent_path().string());
    const std::string name = base.filename().string();
    if (data.kind(name) == files::EntryKind::link) data.remove(name);
    data.folder(name, true);
  });
  co_await std::move(making);
  auto lookup = account::get_secret("github");
  // A missing token isn't an error here: a local source needs none.
  std::optional<std::string> token = co_await std::move(lookup);
  auto preparing = core::run_blocking([source, linked_folder, out, name, token] {
    prepare_handoff_checkout(source, linked_folder, out.branch, name, out.folder, token);
  });
  co_await std::move(preparing);
  co_return out;
}

// Names the branch and the tool the agent has to call, so the agent leaves the commit and push to
// open_pull_request.
std::string pull_request_prompt(const std::string& prompt, const std::string& branch,
                                const fs::path& project_folder) {
  return prompt + "\n\nYou're on a new branch, " + branch +
         ". When it builds and looks right, call the `open_pull_request` tool from the morvane MCP "
         "server with a clear title and a description that summarizes the change and links back to "
         "the design (" +
         project_folder.string() +
         "). It commits your work, pushes the branch and opens the pull request. Then print the URL "
         "it returns.";
}

}  // namespace morvane::handoff
