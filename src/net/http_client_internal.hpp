// Private to the HTTP client (http_client.cpp, redirect_policy.cpp, form_encoding.cpp).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace morvane::net::detail {

// Scheme, host and effective port of an absolute URL.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL (scheme and host in lower case, the port filled in from the
// scheme), or none when the text is no URL.
std::optional<Origin> origin_of(const std::string& url);

// The scheme of an absolute URL in lower case, or none when the text is no URL.
std::optional<std::string> scheme_of(const std::string& url);

// The host of a URL for error texts (never the path or query: they may carry keys).
std::string host_for_message(const std::string& url);

// What became of a request after a reply.
enum class Hop {
  none,          // not a redirect: the reply is final
  same_request,  // 307/308 (or a GET): the same request goes to the new address
  as_get,        // 301/302 after a POST, 303: a GET without a body goes to the new address
};

// Applies the redirect policy to a reply with status `code` and the Location `location` (empty
// when it had none): at most 10 redirects in a row (`redirects` counts them), only http and https
// (only https for an https-only request), credential and sensitive headers dropped when the host
// or port changes. Rewrites `request` for the next hop. Throws Error naming the refusal.
Hop follow_redirect(HttpRequest& request, int& redirects, long code, const std::string& location);

// One part of a multipart body, rebuilt for every hop of a redirect chain.
struct MimePart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> type;
};

// The parts of a multipart form in field order, each file read whole (the first that can't be
// read throws "couldn't read <path>").
std::vector<MimePart> read_form_parts(const std::vector<FormField>& fields);

}  // namespace morvane::net::detail
