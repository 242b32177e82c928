// The GitHub side of shared projects: the private repository made for a project (and its first
// push), invitations of teammates, the invitations and repositories the user could join, the people
// of a shared project, the readable title of a repository, and joining one (accept, clone).
//
// Every request goes through account::github_request with the stored token; its error texts pass
// through unchanged. Logins, repository full names and invitation ids are checked before they
// become part of a request path: a login is 1 to 39 ASCII letters, digits and inner hyphens; a full
// name is such an owner, "/", and a name of ASCII letters, digits, ".", "_" and "-" (not "." or
// ".."). Anything else is refused with "that isn't a GitHub name: <text>" before any request.
// All operations are asynchronous; the git work runs on the blocking pool.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::share {

inline constexpr std::string_view kRepoPrefix = "morvane-";
inline constexpr std::string_view kDesignSuffix = " (a Morvane design)";

bool is_github_login(std::string_view login);
bool is_repo_full_name(std::string_view full_name);

// The person text of an invitation without surrounding white space and leading "@"s.
std::string invitation_login(std::string_view person);

// A repository's title: its description without " (a Morvane design)" when it ends so, else its
// name without leading "morvane-" prefixes and with "-" made blanks ("Shared design" without one).
std::string shared_repo_title(const Json& repository);

// Creates "morvane-<folder name>" (or "-2" ... "-20" when taken), pushes the project into it and
// invites the people. The full name. Errors: "connect GitHub first", "GitHub sign-in has expired;
// connect it again", "couldn't find a free repository name", the first push's, the invitations'.
boost::asio::awaitable<std::string> create_shared_repo(std::filesystem::path folder,
                                                       std::string project_name,
                                                       std::vector<std::string> people);

// Invites one person with push rights; an empty login is skipped. Fails with
// "couldn't invite <login>" and the cause.
boost::asio::awaitable<void> invite_collaborator(std::string full_name, std::string person);

// [{id, repo, name, from}] of the user's invitations to "morvane-" repositories.
boost::asio::awaitable<std::vector<Json>> list_repo_invitations();
// [{repo, name, from}] of the user's "morvane-" repositories (one page of 100).
boost::asio::awaitable<std::vector<Json>> list_shared_repos();
// [{login, avatar, pending}]: the collaborators, then the pending invitations (when readable).
boost::asio::awaitable<std::vector<Json>> list_repo_people(std::string full_name);

// Accepts the invitation (when given), clones the repository into `folder` and makes the login
// the clone's commit identity. The repository's title.
boost::asio::awaitable<std::string> join_shared_repo(std::optional<std::uint64_t> invitation,
                                                     std::string full_name,
                                                     std::filesystem::path folder);

}  // namespace morvane::share
