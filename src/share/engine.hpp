// The git engine of shared projects (libgit2): the pull that commits local edits, fetches the
// team's branch, brings it in (fast-forward, or a merge that never stops for a person: a page both
// sides changed keeps the local version and the team's version beside it as a variant page) and
// pushes the result, retrying when a teammate pushed first; the first push of a newly shared
// project, the clone of a joined one, and the restore of an earlier version.
//
// Every call blocks (run it on the blocking pool) and holds the folder's git lock
// (context::project_git_lock) for its whole length, so the turn commit job, commands and a sync
// never interleave on one repository. The remote is always anonymous: no address or token is
// written into the repository. The token is answered only to credential requests for the GitHub
// web host's own address (scheme, host and port of endpoints::Key::github_web); any other host,
// a redirect target included, gets no credential.
//
// Error texts: "couldn't reach the shared project on GitHub" (fetch), "couldn't push to the shared
// project" (push), "GitHub refused the first push", "couldn't download the shared project"
// (clone), "not a working checkout", "couldn't record your edits before syncing" and "couldn't
// record the current files before restoring" (a commit that failed stops the forced checkout that
// would otherwise overwrite the uncommitted work), each with libgit2's message as its cause; other
// libgit2 failures carry libgit2's message.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

struct git_repository;

namespace morvane::share {

namespace fs = std::filesystem;

// The outcome of one pull.
struct Synced {
  std::vector<std::string> pulled;  // paths the team's commit changed, sorted, no repeats
  std::vector<std::pair<std::string, std::string>> conflicts;  // page path, variant page name
  bool pushed = false;  // a push was made and accepted
};
// {pulled, conflicts: [[page, variant], ...], pushed}
Json synced_to_json(const Synced& synced);

// The HTTPS address of a repository on GitHub's web host: "<github_web>/<full name>.git".
std::string shared_repo_url(std::string_view full_name);

// Whether a credential request for `url` may be answered with the GitHub token: its scheme, host
// (any letter case) and port (the scheme's default when absent) equal those of the GitHub web
// host. User information in either address is ignored.
bool token_allowed_for(std::string_view url);

// The variant page name for a conflicting page: the stem without a trailing ".v<number>", then
// ".v1.html", ".v2.html", ... the first candidate for which `taken` answers false.
template <class Taken>
std::string variant_page_name(std::string_view page, Taken taken);

// Commits local edits ("Edits"), fetches the team's main, brings it in, pushes (three attempts),
// then removes the .claude folder. Pulled agent files (.mcp.json, .claude/...) and links are
// never written; one that stood as the last commit holds it is removed, the user's own stays.
Synced pull_shared_project(const fs::path& folder, const std::string& url,
                           const std::string& token);

// Pushes main; true when accepted, false when rejected (not fast-forward, or refused by the
// server). An accepted push also moves refs/remotes/origin/main to the pushed commit, so the
// commit counts as published at once.
bool push_shared_project(git_repository* repo, const std::string& url, const std::string& token);

// The first publication of a newly shared project: commit identity, "Edits", push.
void first_push(const fs::path& folder, const std::string& login, const std::string& url,
                const std::string& token);

// Clones the repository into `folder` and writes the login as its commit identity.
void clone_shared_repo(const std::string& token, const std::string& url, const fs::path& folder,
                       const std::string& login);

// Records the folder ("Before restore"), checks the revision's tree out (forced, untracked files
// removed, ignored files left alone) and commits it with the message. The restore commit's full
// 40-digit id, or nothing when the restored tree equals HEAD's.
std::optional<std::string> restore_to_revision(const fs::path& folder, const std::string& revision,
                                               const std::string& message);

// The paths that differ between two commits (40-digit ids; an unreadable side is the empty tree).
std::vector<std::string> changed_paths(git_repository* repo, const std::string& old_id,
                                       const std::string& new_id);

// ---------------------------------------------------------------------------------------------

template <class Taken>
std::string variant_page_name(std::string_view page, Taken taken) {
  std::string stem(page.substr(0, page.size() >= 5 ? page.size() - 5 : 0));
  std::string base = stem;
  if (auto at = stem.rfind(".v"); at != std::string::npos) {
    std::string_view digits = std::string_view(stem).substr(at + 2);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool number = !digits.empty();
    unsigned long long value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        number = false;
        break;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays "too large" without overflowing
    }
    if (number && value <= 0xFFFFFFFFull) base = stem.substr(0, at);
  }
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = base + ".v" + std::to_string(n) + ".html";
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace morvane::share
