// GitHub on the user's own account: REST requests with the stored token, the signed-in login, and
// the device sign-in that stores a new token.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::account {

// One request to GitHub's REST API with the stored token. `path` begins with "/" and may carry a
// query. Answers the parsed reply (null for an empty or non-JSON 2xx body). Fails with
// "connect GitHub in Settings → Integrations first" without a token, "GitHub sign-in has expired
// or was revoked; connect GitHub again" on 401, "GitHub: <message> (<status>)" on other errors.
boost::asio::awaitable<Json> github_request(std::string method, std::string path,
                                            std::optional<Json> body = std::nullopt);

// The login the stored token belongs to, or nothing (no token, any failure).
boost::asio::awaitable<std::optional<std::string>> github_user();

// Puts a text on the system clipboard; true when it did. Installed by the window host (the
// clipboard belongs to its thread); without one the code is not copied.
using ClipboardWriter = std::function<bool(const std::string& text)>;
void set_clipboard_writer(ClipboardWriter writer);

// GitHub's device sign-in: asks for a device code, publishes `github-code`, polls for the token,
// stores it and answers the login. `second` is the length of one second of GitHub's intervals and
// lifetimes (shortened by tests only).
boost::asio::awaitable<std::string> github_device_login(
    std::chrono::milliseconds second = std::chrono::seconds(1));

}  // namespace morvane::account
