// The shared HTTP client on libcurl: one multi handle driven by a thread of its own. Coroutines
// hand it transfers and are resumed on their own executor when a transfer ends. Redirects are
// followed here, hop by hop, by the rules of redirect_policy.cpp; form bodies are built in
// form_encoding.cpp.
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/curl_library.hpp"
#include "net/http_client_internal.hpp"
#include "net/http_transport.hpp"

namespace morvane::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(20);

using text::ascii_iequals;
using text::ascii_lower;

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  }
  return true;
}

bool is_header_value(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

using detail::MimePart;
using detail::host_for_message;
using detail::origin_of;
using detail::scheme_of;

using Done = std::function<void(std::exception_ptr, HttpReply)>;

class Client;

struct Transfer {
  std::uint64_t id = 0;
  HttpRequest req;
  std::optional<std::vector<MimePart>> multipart;
  Clock::time_point deadline;
  std::chrono::seconds limit{0};
  int redirects = 0;
  Done done;

  // The current hop.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_mime* mime = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string body;
  std::string location;  // the Location header of the current reply
  HeaderList reply_headers;  // the header fields of the current reply
  // A download's file: a 2xx body goes there instead of into `body`.
  int sink_fd = -1;
  std::string sink_name;  // the destination, for error texts
  int sink_errno = 0;     // why writing to the file failed
  Client* owner = nullptr;
  // This hop may connect only to public addresses; `refused` names the address it was refused.
  bool public_only_hop = false;
  // This hop goes through a proxy: its host's addresses were checked before it started.
  bool proxied_hop = false;
  std::string refused;
  bool headers_seen = false;
  bool observe = false;
  bool success = false;  // the current reply's status is 2xx
  std::optional<std::uint64_t> total;

  bool observe_sink() const { return success; }

  ~Transfer() { release_hop(); }
  void release_hop() {
    if (header_list != nullptr) libcurl().slist_free_all(header_list);
    if (mime != nullptr) libcurl().mime_free(mime);
    if (easy != nullptr) libcurl().easy_cleanup(easy);
    header_list = nullptr;
    mime = nullptr;
    easy = nullptr;
  }
};

bool is_loopback(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Whether a request whose address came from outside data may connect to the address: not this
// machine, a private, shared or link-local network, a documentation, benchmark or multicast
// range, nor any other reserved one (IPv4 inside IPv6 is judged as IPv4).
bool is_public_ipv4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0a000000, 8) || in(0x64400000, 10) || in(0x7f000000, 8) ||
           in(0xa9fe0000, 16) || in(0xac100000, 12) || in(0xc0000000, 24) || in(0xc0000200, 24) ||
           in(0xc0586300, 24) || in(0xc0a80000, 16) || in(0xc6120000, 15) || in(0xc6336400, 24) ||
           in(0xcb007100, 24) || in(0xe0000000, 4) || in(0xf0000000, 4));
}

bool is_public_address(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    return is_public_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr));
  }
  if (addr->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  const unsigned char* b = a.s6_addr;
  auto v4_at_end = [b] {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  };
  if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) return is_public_ipv4(v4_at_end());
  // 64:ff9b::/96 carries an IPv4 address for NAT64.
  static const unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(nat64, nat64 + 12, b)) return is_public_ipv4(v4_at_end());
  if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a)) return false;
  if ((b[0] & 0xfe) == 0xfc) return false;                    // fc00::/7 unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;    // fe80::/10 link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;    // fec0::/10 site-local
  if (b[0] == 0xff) return false;                             // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  if (b[0] == 0x01 && b[1] == 0x00 && b[2] == 0 && b[3] == 0 && b[4] == 0 && b[5] == 0 && b[6] == 0 &&
      b[7] == 0) {
    return false;  // 100::/64 discard
  }
  return true;
}

std::string address_text(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = addr->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  if (::inet_ntop(addr->sa_family, raw, text, sizeof text) == nullptr) return "an address";
  return text;
}

// The value of the first of these environment variables that is set and not empty.
std::optional<std::string> env_value(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v);
  }
  return std::nullopt;
}

// Whether the no-proxy list ("no_proxy", else "NO_PROXY": names separated by commas, "*" for
// every host, a name standing for itself and every host below it) covers `host`.
bool no_proxy_covers(const std::string& host) {
  auto list = env_value({"no_proxy", "NO_PROXY"});
  if (!list) return false;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  std::size_t at = 0;
  while (at <= list->size()) {
    std::size_t comma = list->find(',', at);
    std::string name = text::trim_white_space(
        std::string_view(*list).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    at = comma == std::string::npos ? list->size() + 1 : comma + 1;
    if (name == "*") return true;
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty()) continue;
    name = ascii_lower(name);
    if (bare == name) return true;
    if (bare.size() > name.size() && bare.compare(bare.size() - name.size(), name.size(), name) == 0 &&
        bare[bare.size() - name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The proxy a request to `origin` goes through, read from the environment as libcurl reads it:
// "<scheme>_proxy" (for https also "HTTPS_PROXY"; for http only the lower-case name), else
// "all_proxy" or "ALL_PROXY"; none when the no-proxy list covers the host.
std::optional<std::string> environment_proxy(const detail::Origin& origin) {
  if (no_proxy_covers(origin.host)) return std::nullopt;
  std::optional<std::string> proxy = origin.scheme == "https" ? env_value({"https_proxy", "HTTPS_PROXY"})
                                                               : env_value({"http_proxy"});
  if (!proxy) proxy = env_value({"all_proxy", "ALL_PROXY"});
  return proxy;
}

// Why an address may not be reached by a request for public addresses only.
std::string private_address_refusal(const std::string& address, std::string_view what) {
  return address + " is on this machine or a private network, which " + std::string(what) + " may not reach";
}

constexpr std::string_view kFromWebPage = "an address taken from a web page";

class Client {
 public:
  Client() : config_(load_transport_config()) {
    libcurl().global_init(CURL_GLOBAL_DEFAULT);
    multi_ = libcurl().multi_init();
    if (multi_ == nullptr) throw Error("HTTP client", {"libcurl could not be set up"});
    libcurl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 64L);
    if (!config_.connect_to.empty()) {
      for (const auto& entry : config_.connect_to)
        connect_to_ = libcurl().slist_append(connect_to_, entry.c_str());
    }
    thread_ = std::thread([this] { run(); });
    thread_.detach();  // the client lives to the end of the process
  }

  void start(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard l(mu_);
      incoming_.push_back(std::move(t));
    }
    libcurl().multi_wakeup(multi_);
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard l(mu_);
      cancels_.push_back(id);
    }
    libcurl().multi_wakeup(multi_);
  }

  std::uint64_t next_id() { return ++ids_; }
  HttpClientStats stats() const { return {transfers_.load(), connections_.load()}; }

 private:
  static size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t->headers_seen) {
      t->headers_seen = true;
      long code = 0;
      libcurl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->success = code >= 200 && code <= 299;
      t->observe = t->req.on_chunk && t->success;
      curl_off_t cl = -1;
      libcurl().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      if (cl >= 0) t->total = static_cast<std::uint64_t>(cl);
    }
    if (t->sink_fd >= 0 && t->observe_sink()) {
      if (int err = files::write_fully(t->sink_fd, std::string_view(data, len))) {
        t->sink_errno = err;
        return 0;  // libcurl ends the transfer with a write error
      }
    } else {
      t->body.append(data, len);
    }
    if (t->observe && len > 0) {
      try {
        t->req.on_chunk(len, t->total);
      } catch (...) {
        // The transfer goes on; only its progress report failed.
        report_error("a download's progress report failed");
      }
    }
    return len;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
      t->location.clear();  // a new reply (after an interim one) starts
      t->reply_headers.clear();
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return len;  // the blank end line
    auto name = line.substr(0, colon);
    auto v = line.substr(colon + 1);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    if (ascii_iequals(name, "location")) t->location = std::string(v);
    t->reply_headers.emplace_back(std::string(name), std::string(v));
    return len;
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(user);
    Client* self = t->owner;
    if (self->config_.loopback_only && !is_loopback(&addr->addr)) {
      return CURL_SOCKET_BAD;  // the transfer fails with "couldn't connect"
    }
    if (t->public_only_hop && !t->proxied_hop && !is_public_address(&addr->addr)) {
      t->refused = address_text(&addr->addr);
      return CURL_SOCKET_BAD;
    }
    curl_socket_t s = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (s != CURL_SOCKET_BAD) self->connections_.fetch_add(1);
    return s;
  }

  // Sets up the current hop of a transfer on a fresh easy handle. Throws Error when the request
  // cannot be sent at all.
  void prepare_hop(Transfer& t) {
    t.release_hop();
    t.body.clear();
    t.location.clear();
    t.reply_headers.clear();
    t.headers_seen = false;
    t.observe = false;
    t.success = false;
    t.total.reset();
    t.errbuf[0] = '\0';

    auto now = Clock::now();
    if (now >= t.deadline) throw timed_out(t);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now);

    CURL* e = libcurl().easy_init();
    if (e == nullptr) throw Error("HTTP client", {"libcurl could not start a request"});
    t.easy = e;
    libcurl().easy_setopt(e, CURLOPT_PRIVATE, &t);
    libcurl().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    libcurl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads the address up to its first NUL: one holding a NUL would reach another one.
    if (t.req.url.find('\0') != std::string::npos ||
        libcurl().easy_setopt(e, CURLOPT_URL, t.req.url.c_str()) != CURLE_OK)
      throw Error("invalid URL");
    libcurl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    libcurl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    libcurl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    libcurl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(
                         std::max<long long>(1, left.count()),
                         std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit).count())));
    libcurl().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    libcurl().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
    libcurl().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
    libcurl().easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    libcurl().easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    libcurl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Client::on_write);
    libcurl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    libcurl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Client::on_header);
    libcurl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
    libcurl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Client::on_open_socket);
    libcurl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    t.owner = this;
    t.refused.clear();
    t.public_only_hop = t.req.public_addresses_only && !maps_to_loopback_fake(t.req.url);
    t.proxied_hop = false;
    if (t.public_only_hop) {
      // The address check runs when a connection is opened: this hop never takes over one that
      // is open already, and leaves none behind for another request.
      libcurl().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      libcurl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      // Through a proxy the connection goes to the proxy, which reaches the host itself: the
      // host's own addresses are checked here instead. The proxy is handed to libcurl as read,
      // so that it takes the very proxy (or none) this check was made for.
      const auto origin = origin_of(t.req.url);
      const std::optional<std::string> proxy = origin ? environment_proxy(*origin) : std::nullopt;
      libcurl().easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
      if (proxy) {
        t.proxied_hop = true;
        check_public_host(t, *origin);
      }
    }
    libcurl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    libcurl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config_.ca_bundle) libcurl().easy_setopt(e, CURLOPT_CAINFO, config_.ca_bundle->c_str());
    if (connect_to_ != nullptr) libcurl().easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);

    // The method.
    const std::string& m = t.req.method;
    bool has_body = t.req.body.has_value() || t.multipart.has_value();
    if (m == "GET" && !has_body) {
      libcurl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD" && !has_body) {
      libcurl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      libcurl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    // The body.
    if (t.multipart) {
      t.mime = libcurl().mime_init(e);
      for (const auto& p : *t.multipart) {
        curl_mimepart* part = libcurl().mime_addpart(t.mime);
        libcurl().mime_name(part, p.name.c_str());
        libcurl().mime_data(part, p.data.data(), p.data.size());
        if (p.filename) libcurl().mime_filename(part, p.filename->c_str());
        if (p.type) libcurl().mime_type(part, p.type->c_str());
      }
      libcurl().easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    } else if (t.req.body) {
      libcurl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body->size()));
      libcurl().easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body->data());
    }

    // The headers: the caller's in order, then the defaults it did not name.
    bool has_ua = false, has_accept = false, has_ct = false;
    for (const auto& [name, value] : t.req.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = libcurl().slist_append(t.header_list, line.c_str());
      has_ua = has_ua || ascii_iequals(name, "user-agent");
      has_accept = has_accept || ascii_iequals(name, "accept");
      has_ct = has_ct || ascii_iequals(name, "content-type");
    }
    if (!has_ua) {
      t.header_list =
          libcurl().slist_append(t.header_list, ("User-Agent: " + default_user_agent()).c_str());
    }
    if (!has_accept) t.header_list = libcurl().slist_append(t.header_list, "Accept: */*");
    // No content type is derived for a raw body, and no "Expect: 100-continue" pause.
    if (t.req.body && !has_ct) t.header_list = libcurl().slist_append(t.header_list, "Content-Type:");
    t.header_list = libcurl().slist_append(t.header_list, "Expect:");
    libcurl().easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    if (libcurl().multi_add_handle(multi_, e) != CURLM_OK)
      throw Error("HTTP client", {"libcurl could not start a request"});
  }

  // Resolves the host of a hop that goes through a proxy and throws when any of its addresses
  // is on this machine or a private network (or when it doesn't resolve).
  static void check_public_host(const Transfer& t, const detail::Origin& origin) {
    std::string host = origin.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      throw Error("couldn't reach " + host_for_message(t.req.url),
                  {std::string("Could not resolve host: ") + host + " (" + ::gai_strerror(rc) + ")"});
    }
    std::string refused;
    for (const addrinfo* a = found; a != nullptr && refused.empty(); a = a->ai_next) {
      if (!is_public_address(a->ai_addr)) refused = address_text(a->ai_addr);
    }
    ::freeaddrinfo(found);
    if (!refused.empty()) {
      throw Error("couldn't reach " + host_for_message(t.req.url),
                  {private_address_refusal(refused, t.redirects == 0 ? std::string_view(t.req.public_only_what)
                                                                     : kFromWebPage)});
    }
  }

  // Whether the endpoints file maps the URL's host (and port) to a loopback fake.
  bool maps_to_loopback_fake(const std::string& url) const {
    auto origin = origin_of(url);
    if (!origin) return false;
    for (const std::string& entry : config_.connect_to) {
      if (entry.empty()) continue;
      // "HOST:PORT:ADDR:PORT", the host possibly an IPv6 literal in brackets.
      std::size_t host_end = entry.front() == '[' ? entry.find(']') + 1 : entry.find(':');
      if (host_end == 0 || host_end == std::string::npos || host_end >= entry.size()) continue;
      std::string host = entry.substr(0, host_end);
      std::size_t port_end = entry.find(':', host_end + 1);
      std::string port = entry.substr(host_end + 1, port_end == std::string::npos ? std::string::npos : port_end - host_end - 1);
      if (ascii_iequals(host, origin->host) && (port.empty() || port == origin->port)) return true;
    }
    return false;
  }

  static Error timed_out(const Transfer& t) {
    return Error("the request to " + host_for_message(t.req.url) + " timed out after " +
                 std::to_string(t.limit.count()) + " s");
  }

  // A hop has ended. Returns true when the transfer goes on with another hop.
  bool finish_hop(Transfer& t, CURLcode rc) {
    if (rc == CURLE_WRITE_ERROR && t.sink_errno != 0) {
      throw Error("could not write " + t.sink_name, {os_error_text(t.sink_errno)});
    }
    if (rc != CURLE_OK && !t.refused.empty()) {
      throw Error("couldn't reach " + host_for_message(t.req.url),
                  {private_address_refusal(t.refused, t.redirects == 0 ? std::string_view(t.req.public_only_what)
                                                                       : kFromWebPage)});
    }
    if (rc != CURLE_OK) {
      // libcurl's timer may fire a moment before our deadline: a time-out that close is ours.
      if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(100) >= t.deadline)
        throw timed_out(t);
      std::string detail = t.errbuf[0] != '\0' ? std::string(t.errbuf) : libcurl().easy_strerror(rc);
      if (rc == CURLE_COULDNT_CONNECT && config_.loopback_only)
        detail += " (only loopback connections are allowed)";
      throw Error("couldn't reach " + host_for_message(t.req.url), {detail});
    }
    long code = 0;
    libcurl().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    switch (detail::follow_redirect(t.req, t.redirects, code, t.location)) {
      case detail::Hop::none: return false;
      case detail::Hop::as_get: t.multipart.reset(); return true;
      case detail::Hop::same_request: return true;
    }
    return false;
  }

  void complete(std::unique_ptr<Transfer> t, std::exception_ptr error) {
    HttpReply reply;
    if (!error) {
      long code = 0;
      libcurl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      reply.status = static_cast<std::uint16_t>(code);
      reply.headers = std::move(t->reply_headers);
      reply.body = std::move(t->body);
    }
    Done done = std::move(t->done);
    t->release_hop();
    t.reset();
    done(error, std::move(reply));
  }

  void begin(std::unique_ptr<Transfer> t) {
    transfers_.fetch_add(1);
    try {
      prepare_hop(*t);
    } catch (...) {
      complete(std::move(t), std::current_exception());
      return;
    }
    auto id = t->id;
    CURL* easy = t->easy;
    by_id_.emplace(id, easy);
    by_easy_.emplace(easy, std::move(t));
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> incoming;
      std::vector<std::uint64_t> cancels;
      {
        std::lock_guard l(mu_);
        incoming.swap(incoming_);
        cancels.swap(cancels_);
      }
      for (auto& t : incoming) begin(std::move(t));
      for (auto id : cancels) {
        auto it = by_id_.find(id);
        if (it == by_id_.end()) continue;
        CURL* easy = it->second;
        by_id_.erase(it);
        auto node = by_easy_.extract(easy);
        libcurl().multi_remove_handle(multi_, easy);
        complete(std::move(node.mapped()),
                 std::make_exception_ptr(Error("the request was abandoned")));
      }

      int running = 0;
      libcurl().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = libcurl().multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        libcurl().multi_remove_handle(multi_, easy);
        auto node = by_easy_.extract(easy);
        if (node.empty()) continue;
        std::unique_ptr<Transfer> t = std::move(node.mapped());
        by_id_.erase(t->id);
        try {
          if (finish_hop(*t, rc)) {
            prepare_hop(*t);
            by_id_.emplace(t->id, t->easy);
            CURL* e = t->easy;
            by_easy_.emplace(e, std::move(t));
            continue;
          }
          complete(std::move(t), nullptr);
        } catch (...) {
          complete(std::move(t), std::current_exception());
        }
      }
      int numfds = 0;
      libcurl().multi_poll(multi_, nullptr, 0, 1000, &numfds);
    }
  }

  TransportConfig config_;
  CURLM* multi_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancels_;
  // Owned by the client's thread only.
  std::unordered_map<std::uint64_t, CURL*> by_id_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> by_easy_;
  std::atomic<std::uint64_t> ids_{0};
  std::atomic<std::uint64_t> transfers_{0};
  std::atomic<std::uint64_t> connections_{0};
};

Client& shared_client() {
  static Client* client = new Client();  // built once, kept to the end of the process
  return *client;
}

// Hands a transfer to the client and suspends the caller until it ends. A cancellation of the
// awaiting operation abandons the transfer.
asio::awaitable<HttpReply> run_transfer(std::unique_ptr<Transfer> t) {
  Client& client = shared_client();
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, HttpReply)>(
      [&client, t = std::move(t)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        using H = std::decay_t<decltype(handler)>;
        auto h = std::make_shared<H>(std::move(handler));
        t->id = client.next_id();
        std::uint64_t id = t->id;
        if (slot.is_connected()) {
          slot.assign([&client, id](asio::cancellation_type) { client.cancel(id); });
        }
        t->done = [ex, h, slot](std::exception_ptr e, HttpReply r) mutable {
          asio::post(ex, [h, slot, e, r = std::move(r)]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(*h)(e, std::move(r));
          });
        };
        client.start(std::move(t));
      },
      asio::use_awaitable);
}

std::unique_ptr<Transfer> make_transfer(HttpRequest request, std::chrono::seconds limit) {
  if (!is_token(request.method)) throw Error("invalid HTTP method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) throw Error("invalid HTTP header name");
    if (!is_header_value(value)) throw Error("invalid value of the HTTP header " + name);
  }
  auto scheme = scheme_of(request.url);
  if (!scheme) throw Error("invalid URL");
  if (*scheme != "http" && *scheme != "https") {
    throw Error("unsupported URL scheme " + *scheme, {"only http and https are allowed"});
  }
  if (request.https_only && *scheme != "https") {
    throw Error("unsupported URL scheme " + *scheme, {"only https is allowed"});
  }
  if (!origin_of(request.url)) throw Error("invalid URL");
  auto t = std::make_unique<Transfer>();
  t->req = std::move(request);
  t->limit = limit;
  t->deadline = Clock::now() + limit;
  return t;
}

}  // namespace

std::optional<std::string> header_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

const std::string& default_user_agent() {
  static const std::string ua = std::string("Morvane/") + MORVANE_VERSION;
  return ua;
}

HttpClientStats http_client_stats() { return shared_client().stats(); }

asio::awaitable<HttpReply> send_with_headers(HttpRequest request, HeaderList headers,
                                             std::chrono::seconds limit) {
  for (auto& h : headers) request.headers.push_back(std::move(h));
  co_return co_await run_transfer(make_transfer(std::move(request), limit));
}

asio::awaitable<HttpReply> http_request(std::string method, std::string url, HeaderList headers,
                                        std::optional<std::filesystem::path> body,
                                        std::vector<std::string> sensitive_headers,
                                        std::chrono::seconds limit) {
  if (!is_token(method)) throw Error("invalid HTTP method");
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.sensitive_headers = std::move(sensitive_headers);
  // The work is a named local, not a temporary of the co_await expression: g++ 12 destroys
  // such temporaries twice.
  auto read_body = [body]() -> std::optional<std::string> {
    if (!body) return std::nullopt;
    return files::read_whole_file(*body);
  };
  req.body = co_await core::run_blocking(std::move(read_body));
  co_return co_await send_with_headers(std::move(req), std::move(headers), limit);
}

namespace {

// The temporary file a download streams into, next to its destination (the program's marked and
// recorded temporary, so a killed download's part goes at the next start). Removed when dropped
// unless it was moved into place.
class PartFile {
 public:
  explicit PartFile(const std::filesystem::path& destination)
      : destination_(destination), part_(files::Temporary::beside(destination, files::Temporary::Kind::file)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  int fd() const { return part_.file_fd(); }

  // Flushes the file and renames it over the destination.
  void commit() {
    if (::fchmod(fd(), 0644) != 0 || ::fsync(fd()) != 0) {
      throw Error("could not write " + destination_.string(), {os_error_text(errno)});
    }
    part_.rename_over(destination_.filename().string());
    files::sync_folder(destination_.parent_path());
  }

 private:
  std::filesystem::path destination_;
  files::Temporary part_;
};

}  // namespace

asio::awaitable<void> download(std::string url, HeaderList headers,
                               std::filesystem::path destination,
                               std::vector<std::string> sensitive_headers, bool https_only) {
  HttpRequest req;
  req.url = std::move(url);
  req.sensitive_headers = std::move(sensitive_headers);
  req.https_only = https_only;
  for (auto& h : headers) req.headers.push_back(std::move(h));
  auto t = make_transfer(std::move(req), std::chrono::seconds(600));
  auto open_part = [destination] { return std::make_shared<PartFile>(destination); };
  std::shared_ptr<PartFile> part = co_await core::run_blocking(std::move(open_part));
  t->sink_fd = part->fd();
  t->sink_name = destination.string();
  auto reply = co_await run_transfer(std::move(t));
  if (reply.status < 200 || reply.status > 299) {
    std::string reason = "HTTP " + std::to_string(reply.status);
    if (auto parsed = json::parse(reply.body); parsed && parsed->is_object()) {
      if (auto msg = json::text_member(*parsed, "message")) reason = *msg;
    }
    auto drop = [part]() mutable { part.reset(); };
    co_await core::run_blocking(std::move(drop));
    throw Error("download failed: " + reason);
  }
  auto commit = [part] { part->commit(); };
  co_await core::run_blocking(std::move(commit));
}

asio::awaitable<HttpReply> post_form(std::string url, HeaderList headers,
                                     std::vector<FormField> fields,
                                     std::vector<std::string> sensitive_headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.sensitive_headers = std::move(sensitive_headers);
  bool multipart = std::any_of(fields.begin(), fields.end(), [](auto& f) { return f.is_file; });
  if (!multipart) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& f : fields) pairs.emplace_back(std::move(f.name), std::move(f.value));
    req.body = form_urlencode(pairs);
    std::erase_if(headers, [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  // The files are read in list order; the first that cannot be read ends the operation.
  auto read_parts = [multipart, fields] {
    return multipart ? detail::read_form_parts(fields) : std::vector<MimePart>();
  };
  std::vector<MimePart> parts = co_await core::run_blocking(std::move(read_parts));
  for (auto& h : headers) req.headers.push_back(std::move(h));
  auto t = make_transfer(std::move(req), std::chrono::seconds(300));
  if (multipart) t->multipart = std::move(parts);
  co_return co_await run_transfer(std::move(t));
}

}  // namespace morvane::net
