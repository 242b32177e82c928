/*
 * Resolves each service key to an override from an optional JSON file or to a built-in default.
 * The accessors go through with_config, which loads the file on first use under one mutex and
 * hands back copies. Loading is all or nothing: the first bad entry discards what was parsed and
 * yields a configuration with loopback-only on and an error text. The name lookups and the
 * loopback test use no shared state, so the loader can call them while the mutex is held.
 */
#include "core/endpoints.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/text.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::endpoints {

namespace {

// Entries whose value is not an address.
bool is_plain_value(Key k) {
  // A key missing from this list must have an http or https override and loses its trailing
  // slashes, so a new non-address key has to be added here.
  return k == Key::github_oauth_client_id || k == Key::update_public_key ||
         k == Key::brandfetch_domain;
}

struct Config {
  std::map<Key, std::string> overrides;
  std::optional<std::string> ca_bundle;
  std::vector<std::string> connect_to;
  bool loopback_only = false;
  std::optional<std::string> error;
};

// Starts from a fresh Config, so overrides, CA bundle and reroutes read before the error are
// dropped with it.
Config fail_closed(std::string why) {
  Config c;
  c.loopback_only = true;
  c.error = std::move(why);
  return c;
}

bool has_http_scheme(std::string_view v) {
  return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
}

// "127.0.0.1:8443" or "[::1]:8443" or "127.0.0.1": host part and port part ("" when absent).
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  // Brackets are handled first because an IPv6 address has colons of its own. "[::1]:8443" gives
  // host "[::1]", brackets kept, and port "8443".
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(text.substr(0, close + 1));
    auto rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = std::string(rest.substr(1));
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      host = std::string(text);
    } else {
      host = std::string(text.substr(0, colon));
      port = std::string(text.substr(colon + 1));
    }
  }
  // An empty host fails, while an empty port passes. The port is left untouched when absent, so
  // callers pass in empty strings.
  if (host.empty()) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return port.size() <= 5;
}

Config load() {
  const char* file = std::getenv("MORVANE_ENDPOINTS");
  // An unset or empty variable is the normal case: defaults, no error, loopback-only off.
  if (file == nullptr || *file == '\0') return Config{};
  std::string where = std::string("the endpoints file ") + file;
  auto text = files::read_file(file);
  if (!text) return fail_closed(where + " cannot be read");
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return fail_closed(where + " is not a JSON object");

  Config c;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& member = it.key();
    const Json& v = it.value();
    if (member == "endpoints") {
      if (!v.is_object()) return fail_closed(where + ": endpoints is not an object");
      for (auto e = v.begin(); e != v.end(); ++e) {
        auto key = key_named(e.key());
        if (!key) return fail_closed(where + ": unknown endpoint " + e.key());
        if (!e.value().is_string()) return fail_closed(where + ": " + e.key() + " is not text");
        std::string value = e.value().get<std::string>();
        if (!is_plain_value(*key)) {
          if (!has_http_scheme(value)) {
            return fail_closed(where + ": " + e.key() + " is not an http or https address");
          }
          while (value.size() > 1 && value.back() == '/') value.pop_back();
        }
        c.overrides[*key] = std::move(value);
      }
    } else if (member == "caBundle") {
      if (!v.is_string()) return fail_closed(where + ": caBundle is not text");
      c.ca_bundle = v.get<std::string>();
    } else if (member == "connectTo") {
      if (!v.is_object()) return fail_closed(where + ": connectTo is not an object");
      for (auto e = v.begin(); e != v.end(); ++e) {
        std::string from_host, from_port, to_host, to_port;
        // The type test must stay before get_ref, which throws on a value that is not a string.
        if (!split_host_port(e.key(), from_host, from_port) || !e.value().is_string() ||
            !split_host_port(e.value().get_ref<const std::string&>(), to_host, to_port)) {
          return fail_closed(where + ": connectTo entry " + e.key() + " is not host[:port]");
        }
        if (!is_loopback_host(to_host)) {
          return fail_closed(where + ": connectTo entry " + e.key() + " does not map to loopback");
        }
        c.connect_to.push_back(from_host + ":" + from_port + ":" + to_host + ":" + to_port);
      }
    } else if (member == "loopbackOnly") {
      if (!v.is_boolean()) return fail_closed(where + ": loopbackOnly is not true or false");
      c.loopback_only = v.get<bool>();
    } else {
      // Unknown members are errors, so a misspelt "loopbackOnly" cannot silently leave outside
      // connections allowed.
      return fail_closed(where + ": unknown member " + member);
    }
  }
  return c;
}

// The mutex guards both other fields.
struct State {
  std::mutex mu;
  bool loaded = false;
  Config config;
};

State& state() {
  // Allocated once and never deleted, so destructors running at program exit can still use it.
  static auto* s = new State();
  return *s;
}

// Runs f with the mutex held. f must not call another accessor that comes through here, as the
// mutex is not recursive and the thread would deadlock. The plain auto return type strips
// references, so a caller gets its own copy.
template <class F>
auto with_config(F f) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.loaded) {
    s.config = load();
    s.loaded = true;
  }
  return f(s.config);
}

}  // namespace

// Each Key needs a row: without one, its name is rejected in the file and base() has no default to
// give. Defaults are returned as written, so addresses here must have no trailing slash.
const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = {
      {Key::github_api, "github_api", "https://api.github.com"},
      {Key::github_web, "github_web", "https://github.com"},
      // Set by whoever registers the program's OAuth app with GitHub.
      {Key::github_oauth_client_id, "github_oauth_client_id", "Qx58ktRbWmzp4Hc7Ty2N"},
      {Key::update_server, "update_server", "https://releases.morvane.app"},
      // The public half of the release signing key, set by whoever signs the releases.
      {Key::update_public_key, "update_public_key", ""},
      {Key::product_page, "product_page", "https://morvane.app"},
      {Key::netlify_api, "netlify_api", "https://api.netlify.com"},
      {Key::vercel_api, "vercel_api", "https://api.vercel.com"},
      {Key::slack_api, "slack_api", "https://slack.com"},
      {Key::slack_web, "slack_web", "https://slack.com"},
      {Key::miro_api, "miro_api", "https://api.miro.com"},
      {Key::miro_web, "miro_web", "https://miro.com"},
      {Key::gemini_api, "gemini_api", "https://generativelanguage.googleapis.com"},
      {Key::openai_api, "openai_api", "https://api.openai.com"},
      {Key::fal_api, "fal_api", "https://api.fal.ai"},
      {Key::fal_run, "fal_run", "https://fal.run"},
      {Key::unsplash_api, "unsplash_api", "https://api.unsplash.com"},
      {Key::pexels_api, "pexels_api", "https://api.pexels.com"},
      {Key::brandfetch_api, "brandfetch_api", "https://api.brandfetch.io"},
      {Key::brandfetch_domain, "brandfetch_domain", "brandfetch.com"},
      {Key::iconify_api, "iconify_api", "https://api.iconify.design"},
      {Key::google_fonts_catalog, "google_fonts_catalog", "https://fonts.google.com"},
      {Key::google_fonts_css, "google_fonts_css", "https://fonts.googleapis.com"},
      {Key::lottiefiles_graphql, "lottiefiles_graphql", "https://graphql.lottiefiles.com"},
      {Key::wikimedia_commons_api, "wikimedia_commons_api", "https://commons.wikimedia.org"},
      {Key::chrome_for_testing, "chrome_for_testing", "https://googlechromelabs.github.io"},
      {Key::claude_installer, "claude_installer", "https://claude.ai"},
  };
  return entries;
}

// The view points at a string literal, so it stays valid for the whole run; a key without a row
// gives an empty view.
std::string_view name(Key key) {
  for (const auto& e : table()) {
    if (e.key == key) return e.name;
  }
  return {};
}

std::optional<Key> key_named(std::string_view n) {
  for (const auto& e : table()) {
    if (e.name == n) return e.key;
  }
  return std::nullopt;
}

// The optional tells an override that is an empty string from no override at all. The table is
// searched after the lock is released, since it never changes.
std::string base(Key key) {
  auto over = with_config([key](const Config& c) -> std::optional<std::string> {
    auto it = c.overrides.find(key);
    if (it == c.overrides.end()) return std::nullopt;
    return it->second;
  });
  if (over) return *over;
  for (const auto& e : table()) {
    if (e.key == key) return std::string(e.default_value);
  }
  return {};
}

std::optional<std::string> ca_bundle() {
  return with_config([](const Config& c) { return c.ca_bundle; });
}

std::vector<std::string> curl_connect_to() {
  return with_config([](const Config& c) { return c.connect_to; });
}

bool loopback_only() {
  return with_config([](const Config& c) { return c.loopback_only; });
}

std::optional<std::string> load_error() {
  return with_config([](const Config& c) { return c.error; });
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (text::ascii_iequals(host, "localhost")) return true;
  // inet_pton needs a terminated string, which a view does not promise.
  std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Only clears the flag; the next accessor does the reading. Values handed out earlier are copies
// and keep their old content.
void reload() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.loaded = false;
}

}  // namespace morvane::endpoints
