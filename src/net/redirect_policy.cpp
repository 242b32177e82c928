// The redirect policy of the HTTP client: which replies are followed, where to, and what of the
// request goes along (credentials stay with their host; 301/302/303 may turn the request into a
// GET without a body). Also the URL parts the policy compares (libcurl's URL parser).
#include "net/curl_library.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "net/http_client_internal.hpp"

namespace morvane::net::detail {

using text::ascii_iequals;
using text::ascii_lower;

namespace {

constexpr int kMaxRedirects = 10;

// Headers that carry credentials and never follow a redirect to another host or port.
constexpr std::string_view kCredentialHeaders[] = {
    "authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate",
    "x-goog-api-key"};

}  // namespace

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = libcurl().url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (libcurl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (libcurl().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        libcurl().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        libcurl().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Origin{ascii_lower(scheme), ascii_lower(host), port};
    }
    libcurl().free(scheme);
    libcurl().free(host);
    libcurl().free(port);
  }
  libcurl().url_cleanup(u);
  return out;
}

// The scheme of an absolute URL in lower case, or none when the text is no URL.
std::optional<std::string> scheme_of(const std::string& url) {
  CURLU* u = libcurl().url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  if (libcurl().url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      libcurl().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    out = ascii_lower(scheme);
  }
  libcurl().free(scheme);
  libcurl().url_cleanup(u);
  return out;
}

namespace {

// A redirect target resolved against the address that answered, or none.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = libcurl().url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (libcurl().url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      libcurl().url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      libcurl().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  libcurl().free(full);
  libcurl().url_cleanup(u);
  return out;
}

}  // namespace

// The host of a URL for error texts (never the path or query: they may carry keys).
std::string host_for_message(const std::string& url) {
  auto o = origin_of(url);
  return o ? o->host : std::string("the server");
}

Hop follow_redirect(HttpRequest& req, int& redirects, long code, const std::string& location) {
  bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                  !location.empty();
  if (!redirect) return Hop::none;

  if (++redirects > kMaxRedirects) {
    throw Error("too many redirects from " + host_for_message(req.url),
                {"more than " + std::to_string(kMaxRedirects) + " redirects in a row"});
  }
  auto resolved = resolve_location(req.url, location);
  if (!resolved) throw Error("invalid redirect address from " + host_for_message(req.url));
  auto scheme = scheme_of(*resolved);
  if (scheme != "http" && scheme != "https") {
    throw Error("redirect to an unsupported address from " + host_for_message(req.url),
                {"only http and https are followed"});
  }
  if (req.https_only && scheme != "https") {
    throw Error("redirect to an unsupported address from " + host_for_message(req.url),
                {"only https is followed"});
  }
  std::string next = *resolved;
  auto from = origin_of(req.url);
  auto to = origin_of(next);
  if (!to) throw Error("invalid redirect address from " + host_for_message(req.url));
  if (!from || from->host != to->host || from->port != to->port) {
    std::erase_if(req.headers, [&](const auto& h) {
      for (auto c : kCredentialHeaders)
        if (ascii_iequals(h.first, c)) return true;
      for (const auto& s : req.sensitive_headers)
        if (ascii_iequals(h.first, s)) return true;
      return false;
    });
  }
  // 301/302 turn a POST into a GET, 303 turns everything but GET and HEAD into a GET; the
  // body and its description are dropped then. 307 and 308 resend the same request.
  bool to_get = ((code == 301 || code == 302) && req.method == "POST") ||
                (code == 303 && req.method != "GET" && req.method != "HEAD");
  if (to_get) {
    req.method = "GET";
    req.body.reset();
    std::erase_if(req.headers, [](const auto& h) {
      return ascii_iequals(h.first, "content-type") || ascii_iequals(h.first, "content-length") ||
             ascii_iequals(h.first, "content-encoding") || ascii_iequals(h.first, "transfer-encoding");
    });
  }
  req.url = std::move(next);
  return to_get ? Hop::as_get : Hop::same_request;
}

}  // namespace morvane::net::detail
