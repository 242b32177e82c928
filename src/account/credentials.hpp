// The credential store: one Secret Service entry per provider (service "Morvane", account = the
// provider id) holding the provider's key or token. There is no other place a secret is kept:
// no plain-text fallback, no cache. Every call runs on the blocking pool.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace morvane::account {

// The stored secret, or nothing (no entry, an empty entry, or a store that cannot be read).
boost::asio::awaitable<std::optional<std::string>> get_secret(std::string provider);

// Creates the entry or replaces its secret. Fails with "couldn't open the credential store" or
// "couldn't save to the credential store", with the Secret Service's error as the cause.
boost::asio::awaitable<void> set_secret(std::string provider, std::string secret);

// Removes the entry. No entry to remove is success; a store that cannot be reached or refuses
// fails ("couldn't open the credential store" / "couldn't remove from the credential store"), so
// a caller never reports a disconnect while the secret stays.
boost::asio::awaitable<void> delete_secret(std::string provider);

// delete_secret for "github".
boost::asio::awaitable<void> github_disconnect();

}  // namespace morvane::account
