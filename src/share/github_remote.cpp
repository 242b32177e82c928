/*
 * Binds libgit2's C callbacks to a GitHubRemote handed over as their payload: one answers
 * credential requests, the other records a refused push.
 */
#include "share/github_remote.hpp"

#include "share/engine.hpp"

namespace morvane::share {

namespace {

constexpr const char* kTokenUser = "x-access-token";

int credentials_cb(git_credential** out, const char* url, const char*, unsigned int, void* payload) {
  auto* remote = static_cast<GitHubRemote*>(payload);
  if (!url || !token_allowed_for(url)) {
    git_error_set_str(GIT_ERROR_NET, "credentials are only given to the GitHub host");
    return GIT_EUSER;
  }
  return git_credential_userpass_plaintext_new(out, kTokenUser, remote->token->c_str());
}

int push_update_cb(const char*, const char* status, void* payload) {
  // A null status means the reference was accepted.
  if (status) static_cast<GitHubRemote*>(payload)->rejected = status;
  return 0;
}

}  // namespace

git_remote_callbacks github_callbacks(GitHubRemote& remote) {
  git_remote_callbacks cb = GIT_REMOTE_CALLBACKS_INIT;
  cb.credentials = credentials_cb;
  cb.push_update_reference = push_update_cb;
  // The struct keeps only a pointer, so `remote` and its token must outlive the libgit2 call.
  cb.payload = &remote;
  return cb;
}

}  // namespace morvane::share
