// The libgit2 callbacks of a fetch, clone or push that speaks to GitHub with the user's token; used
// by the shared projects and by the hand-off's pull request.
#pragma once
#include <string>

#include "core/git_library.hpp"

namespace morvane::share {

struct GitHubRemote {
  const std::string* token;
  std::string rejected;  // the status text of a reference the server refused (the last one)
};

// Answers a credential request with the token only for the GitHub web host (any other address,
// a redirect's included, gets none) and notes a refused reference in `remote.rejected`.
git_remote_callbacks github_callbacks(GitHubRemote& remote);

}  // namespace morvane::share
