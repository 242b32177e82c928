// The process's one outgoing HTTP(S) client and its request helpers. Every request to an outside
// web service goes through here. The transfers run on a thread of their own (never on a run-time
// worker); callers await them from any coroutine, any number at once.
//
// Rules every request follows:
// - only http and https addresses, for the first request and for every redirect;
// - redirects are followed here (at most 10 in a row); on a redirect to another host or port the
//   credential headers (Authorization, Cookie, Cookie2, Proxy-Authorization, WWW-Authenticate,
//   x-goog-api-key) and every header the caller marks sensitive are dropped;
// - one deadline covers the whole exchange, redirects included; connecting is limited to 20 s;
// - default headers "User-Agent: Morvane/<version>" and "Accept: */*" unless the caller's list
//   names them; no cookies, no automatic decompression;
// - the outside-endpoint configuration (core/endpoints) supplies a CA bundle, host-to-loopback
//   mappings and the loopback-only demand;
// - a request for an address taken from a web page reaches public addresses only
//   (`public_addresses_only`).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::net {

// Header pairs in the order they go on the wire; a name may occur more than once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Status code, the final reply's header fields and the complete body. Every status is a reply,
// 404 and 500 included. The headers are those of the reply that ended the exchange (not of the
// redirects before it), in the order the server sent them, each name as sent and each value
// without the white space around it.
struct HttpReply {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
};

// The value of the first header named `name` (any letter case), or none.
std::optional<std::string> header_value(const HeaderList& headers, std::string_view name);

// One field of a form post: a plain text value, or a file whose content is uploaded. A text value
// is always sent as text, whatever its first character.
struct FormField {
  std::string name;
  std::string value;  // the text, or the file's path
  bool is_file = false;

  static FormField text(std::string name, std::string value) {
    return {std::move(name), std::move(value), false};
  }
  static FormField file(std::string name, const std::filesystem::path& path) {
    return {std::move(name), path.string(), true};
  }
};

// Called for every chunk of a successful (2xx) final reply's body, in order, with the chunk's
// length and the length the server announced in Content-Length (none when it gave none). It runs
// on the client's own thread and must not block.
using ChunkObserver = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// A request prepared for send_with_headers.
struct HttpRequest {
  std::string method = "GET";  // sent exactly as given; must be an HTTP token
  std::string url;             // absolute http or https address
  HeaderList headers;
  std::optional<std::string> body;  // none: the request has no body
  // Header names (any letter case) that must not follow a redirect to another host or port.
  std::vector<std::string> sensitive_headers;
  // Only https, for the first address and every redirect (for downloads of code that runs here).
  bool https_only = false;
  // The address was taken from outside data (a web page): the first address and every redirect
  // may connect only to public addresses, never to this machine, a private or link-local network
  // or another reserved range, checked on the address each connection is opened to. A host that
  // the endpoints file maps to a loopback fake (connectTo) stands for the outside host it names.
  // Fails with "couldn't reach <host>" and the refused address as cause.
  bool public_addresses_only = false;
  // What the first address is, for that refusal ("<address> is on this machine or a private
  // network, which <what> may not reach"); a redirect's address is one taken from a web page.
  // Through a proxy (https_proxy, http_proxy, all_proxy, no_proxy as libcurl reads them) the
  // host's own addresses are checked, not the proxy's.
  std::string public_only_what = "an address taken from a web page";
  ChunkObserver on_chunk;
};

// The client's default User-Agent text ("Morvane/<version>").
const std::string& default_user_agent();

// Appends `headers` to the prepared request and sends it with `limit` for the whole exchange.
// Fails with an Error (no connection, TLS, time limit, redirect limit, invalid request); any HTTP
// status is a reply.
boost::asio::awaitable<HttpReply> send_with_headers(HttpRequest request, HeaderList headers,
                                                    std::chrono::seconds limit);

// One request with the given method; the body, when given, is the whole content of the file at
// that path (read off the run-time threads). `limit` for the whole exchange.
boost::asio::awaitable<HttpReply> http_request(std::string method, std::string url,
                                               HeaderList headers,
                                               std::optional<std::filesystem::path> body = {},
                                               std::vector<std::string> sensitive_headers = {},
                                               std::chrono::seconds limit = std::chrono::seconds(120));

// A GET whose 2xx body is streamed to `destination` as it arrives: into a temporary file (mkstemp)
// in the destination's folder, which replaces `destination` only once the whole body is there, so
// a failed download leaves whatever was there before and no part file. The folder is not created.
// Any other status fails with "download failed: <reason>" and writes nothing. 600 s for the
// whole exchange. With `https_only` every address of the exchange, redirects included, must be
// https; otherwise http and https (never file, FTP or any other scheme libcurl knows).
boost::asio::awaitable<void> download(std::string url, HeaderList headers,
                                      std::filesystem::path destination,
                                      std::vector<std::string> sensitive_headers = {},
                                      bool https_only = false);

// A form POST: URL-encoded when every field is text, multipart/form-data when a field is a file.
// 300 s for the whole exchange.
boost::asio::awaitable<HttpReply> post_form(std::string url, HeaderList headers,
                                            std::vector<FormField> fields,
                                            std::vector<std::string> sensitive_headers = {});

// The application/x-www-form-urlencoded form of the fields, in order.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// Counters of the client (for benchmarks and tests): transfers started, connections opened.
struct HttpClientStats {
  std::uint64_t transfers = 0;
  std::uint64_t connections = 0;
};
HttpClientStats http_client_stats();

}  // namespace morvane::net
