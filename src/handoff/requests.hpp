// Private helpers of the handoff room: the secret check, the bearer header, request-path pieces
// and a temporary file deleted with its owner.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "account/credentials.hpp"
#include "net/http_client.hpp"

namespace morvane::handoff {

// The stored secret of the provider; fails with "connect <service> in Settings → Integrations
// first" when none (or an empty one) is stored, before anything is sent.
boost::asio::awaitable<std::string> require_secret(std::string provider, std::string service);

// "Authorization: Bearer <secret>".
net::HeaderList bearer_headers(const std::string& secret);

// An id or name from a reply or a setting made safe as one segment of a request path: only
// unreserved characters stay, so "/", "?", "#" or ".." never change which resource is addressed.
std::string path_piece(std::string_view id);

void remove_quietly(const std::filesystem::path& path);

// Deletes the file when it goes out of scope, on every way out (a failed deletion is ignored).
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(std::filesystem::path p) : path(std::move(p)) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

}  // namespace morvane::handoff
