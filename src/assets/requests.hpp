// The requests the asset searches and the image tools send to outside services, all through the
// shared HTTP client (net/http_client), and the one error text of a provider's refusal.
//
// - http_get_bytes: a GET without headers of its own; the body of a 2xx reply, else
//   "download failed (HTTP <status>)". Only http and https addresses (a provider that offers a
//   file:// or FTP address gets "unsupported URL scheme ...").
// - http_get_public_bytes: the same for an address taken from outside data (a web page, or a
//   service's reply such as a logo address): it and every redirect may reach public addresses
//   only, never this machine or a private network ("couldn't reach <host>" and the reason).
// - http_get_json: a GET with the caller's headers; the body parsed as JSON (null when it is no
//   JSON), else "<host> answered HTTP <status>" naming only the address's host piece.
// - http_post_json: the JSON body written compact to a private request file (mkstemp in the
//   temporary folder, removed when the request ends), POSTed from that file with "Content-Type:
//   application/json" after the caller's headers; any status is a reply. The caller's
//   `sensitive` headers never follow a redirect to another host; `limit` bounds the exchange.
// - provider_error_text: "<name> refused the request (HTTP <status>): <detail>".
//
// Every request waits as long as the shared client allows; nothing is retried.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_fwd.hpp"
#include "net/http_client.hpp"

namespace morvane::assets {

using net::HeaderList;
using net::HttpReply;

boost::asio::awaitable<std::string> http_get_bytes(std::string url);

boost::asio::awaitable<std::string> http_get_public_bytes(std::string url);

boost::asio::awaitable<Json> http_get_json(std::string url, HeaderList headers);

boost::asio::awaitable<HttpReply> http_post_json(HeaderList headers, std::string url, Json body,
                                                 std::vector<std::string> sensitive = {},
                                                 std::chrono::seconds limit = std::chrono::seconds(120));

// The detail is the first string among the body's error.message, detail and message (empty when
// none is, or when the body is no JSON).
Error provider_error_text(const HttpReply& reply, std::string_view provider);

// Keeps ASCII letters, digits and "-", ".", "_", "~"; every other byte as "%XX" (a space is "%20").
std::string percent_encode(std::string_view value);

// The host piece of an address for "<host> answered HTTP <status>": the third piece when the
// address is split at "/", else the whole address.
std::string host_piece(std::string_view url);

}  // namespace morvane::assets
