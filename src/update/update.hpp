// Self-update: the check against the update server's manifest for this platform
// (<update server>/morvane/linux-x86_64.json), the pending update it finds, and the installation:
// download, minisign verification with the configured public key, replacement of the running
// executable and a restart.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::update {

// One offered release as the manifest gave it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The process's pending update: the finding of the last successful check.
std::optional<Update> take_pending_update();

// Asks the update server. Answers {version, notes, current} or {none: true, current}; fails with
// "updates aren't set up in this build" or "couldn't reach the update server". Publishes `update`
// for a found update always, for none and failures only when `announce` is set.
boost::asio::awaitable<Json> check_for_update(bool announce);

// Starts the background checks: one minute after start, then every six hours.
void start_update_checks();

// Installs the pending update (checking first when none is pending): publishes
// `update-progress` per chunk, verifies, replaces the executable and restarts. Fails with
// "Morvane is up to date", the check's error, or "couldn't install the update" and a cause.
boost::asio::awaitable<void> install_update();

// The parts of installing, for tests and for install_update.
// Verifies `package` against a minisign signature (the .minisig text, or that text in Base64)
// with a minisign public key (its Base64 line). Throws Error naming the failure.
void verify_minisign(const std::string& package, const std::string& signature,
                     const std::string& public_key);
// Writes `package` beside `executable` (O_EXCL, fsynced, mode 0755) and renames it over it.
void replace_executable(const std::filesystem::path& executable, const std::string& package);
// Semantic-version precedence: negative, zero or positive. Throws Error on a malformed version.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace morvane::update
