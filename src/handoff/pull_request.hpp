// Pull requests on the linked code. The "github-pr" hand-off gives the coding agent a fresh branch
// of the project's linked code in a checkout of its own (a git worktree of a local repository, or
// a clone of a GitHub repository) and opens it there in a console; the agent finishes by calling
// the tool `open_pull_request`, which commits the checkout, pushes its branch to GitHub with the
// user's GitHub sign-in and opens the pull request through GitHub's REST API.
//
// What the commit leaves out, tracked or not: dependency and build folders (".next", ".turbo",
// ".cache", ".morvane", ".DS_Store", "node_modules"), secret files (".env…", ".npmrc", ".netrc",
// ".pypirc", SSH keys, "credentials", ".git-credentials", "*.pem", "*.key", "*.p12", "*.pfx",
// "*.keystore", "*.jks") and files over 10,000,000 bytes. A tracked file that is left out keeps
// the content of the last commit. The left-out paths are listed in the pull request.
//
// The repository behind a checkout is read from the address of its remote "origin" (https,
// ssh:// and "user@host:owner/name" forms), which must be on GitHub's web host and name exactly
// one owner and one repository. An address is never shown with the user name or password it may
// carry. The push goes to GitHub's HTTPS address of that repository, never to the stored origin
// address, and the token is answered only to GitHub's web host.
//
// Error texts: "connect GitHub in Settings → Integrations first", "not a working checkout",
// "not on a branch", "origin has no URL", "the repository isn't on GitHub (<address>); push the
// branch <branch> yourself", "couldn't commit the work" (with git's message), "couldn't push the
// branch to GitHub" (with git's message), "GitHub didn't return the pull request", the errors of
// account::github_request; for the hand-off "the linked folder isn't in a git repository",
// "couldn't create a worktree", "couldn't clone the repository (is GitHub connected in Settings →
// Integrations?)" (each with git's message), "the linked code isn't on GitHub"; other failures
// carry libgit2's message.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::handoff {

namespace fs = std::filesystem;

// The project's name for branch and folder names: lower-cased, every character that is not an
// ASCII letter or digit a separator, the first five pieces joined with "-". May be empty.
std::string handoff_slug(std::string_view name);

// The seconds since the epoch modulo 0xFFFFF in lower-case hexadecimal (1 to 5 digits).
std::string handoff_suffix(std::uint64_t seconds);

// The address without the user name and password it may carry ("https://user:token@host/x" →
// "https://host/x"; "git@host:x" stays, it holds no secret). Safe to show or log.
std::string without_credentials(std::string_view url);

// "owner/name" of a remote address on GitHub's web host (endpoints::Key::github_web): https or
// http with optional credentials and port, "ssh://[user@]host[:port]/owner/name", or
// "user@host:owner/name"; trailing "/" and ".git" endings are dropped. Nothing for another host,
// for a path that is not exactly owner and name, or for names with characters GitHub doesn't use.
std::optional<std::string> github_full_name(std::string_view url);

// Whether the commit of a pull request leaves this path (relative, "/" separated) out for its
// name; the size rule is applied by the commit itself.
bool left_out_by_name(std::string_view relative);

// The pull request's description: `body` alone when nothing was left out, else `body`, the
// left-out heading and the first 20 paths as "- `path`" lines.
std::string pull_request_description(const std::string& body,
                                     const std::vector<std::string>& left_out);

// The outcome of committing and pushing a checkout.
struct PushedBranch {
  std::string repository;  // owner/name on GitHub
  std::string branch;      // the pushed branch's short name
  std::vector<std::string> left_out;  // paths the commit left out, in the order met
};

// Finds the repository holding `folder` (searching upward), moves the work to a new branch when
// `branch` holds more than white space, commits the whole working tree with `message` (nothing
// when nothing changed), and pushes the branch to GitHub with the token. Blocking; holds the
// working tree's git lock while it commits.
PushedBranch push_handoff_branch(const fs::path& folder, const std::string& message,
                                 const std::string& token, const std::optional<std::string>& branch);

// The tool `open_pull_request`: reads the GitHub token, runs push_handoff_branch on the blocking
// pool, asks GitHub for the repository's default branch ("main" when it names none) and opens the
// pull request. Answers its web address.
boost::asio::awaitable<std::string> open_pull_request(fs::path folder, std::string title,
                                                      std::string body,
                                                      std::optional<std::string> branch);

// A prepared hand-off checkout.
struct HandoffCheckout {
  fs::path folder;
  std::string branch;
};

// Whether a linked source is a local folder (an absolute path or one beginning with "~/").
bool is_local_source(std::string_view source);

// The blocking body of the hand-off: a new branch `branch` and on it either a worktree named
// `name` at `checkout` of the local repository holding `linked_folder`, or a clone of the GitHub
// repository `source` names (with the token when there is one).
void prepare_handoff_checkout(const std::string& source, const fs::path& linked_folder,
                              const std::string& branch, const std::string& name,
                              const fs::path& checkout, const std::optional<std::string>& token);

// Names the hand-off after the slug and the clock ("morvane/<slug>-<suffix>", folder
// "<base>/<slug>-<suffix>"), makes the base folder and the checkout.
boost::asio::awaitable<HandoffCheckout> share_to_github_pr(fs::path base, std::string slug,
                                                           std::string source,
                                                           fs::path linked_folder);

// The first prompt of the agent working on the hand-off branch.
std::string pull_request_prompt(const std::string& prompt, const std::string& branch,
                                const fs::path& project_folder);

}  // namespace morvane::handoff
