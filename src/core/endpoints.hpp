// The one table of outside services: their base addresses and the few fixed values that go with
// them (GitHub's OAuth client id, the update signature key, Brandfetch's own domain), with the
// public defaults. Code never writes an outside host anywhere else; it asks here:
//
//   std::string url = endpoints::base(endpoints::Key::github_api) + "/user";
//
// The environment variable MORVANE_ENDPOINTS may name a JSON file that changes the table for this
// process and its children (the tool server inherits it from the agent):
//
//   {
//     "endpoints":    {"github_api": "https://127.0.0.1:8443/github", ...},  // overrides by key
//     "caBundle":     "/path/to/ca.pem",        // trusted authorities for outgoing TLS
//     "connectTo":    {"cdn.example.com": "127.0.0.1:8443",          // any port of that host
//                      "img.example.com:443": "127.0.0.1:9443"},     // only that port
//     "loopbackOnly": true                      // refuse every connection that leaves the machine
//   }
//
// connectTo reroutes connections to addresses built from outside data (a company's website, a
// download address named in a reply) to loopback; its targets must be loopback addresses.
// A file that is missing, unreadable, not valid, names an unknown key, or maps to a non-loopback
// target is not half-applied: the defaults stay, loopback-only is switched on (so nothing leaves
// the machine by mistake) and load_error() tells why. The file is read once, on first use.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::endpoints {

enum class Key {
  github_api,              // GitHub REST API
  github_web,              // GitHub web host (device sign-in, clone and push addresses)
  github_oauth_client_id,  // OAuth client id of the device sign-in (a value, not an address)
  update_server,           // base of the update manifest
  update_public_key,       // minisign public key of the releases (a value; empty: none set)
  product_page,            // the product's public page (named in some User-Agent values)
  netlify_api,
  vercel_api,
  slack_api,               // Slack Web API (paths "/api/...")
  slack_web,               // Slack's web site
  miro_api,
  miro_web,                // Miro's web site (board addresses)
  gemini_api,
  openai_api,
  fal_api,                 // fal platform API (key test)
  fal_run,                 // fal model-run endpoint
  unsplash_api,
  pexels_api,
  brandfetch_api,
  brandfetch_domain,       // Brandfetch's own web domain (a value, used in its key test)
  iconify_api,
  google_fonts_catalog,    // Google Fonts metadata ("/metadata/fonts")
  google_fonts_css,        // Google Fonts stylesheet service ("/css2")
  lottiefiles_graphql,
  wikimedia_commons_api,
  chrome_for_testing,      // host of the Chrome for Testing version lists
  claude_installer,        // the agent vendor's installer host ("/install.sh")
};

struct Entry {
  Key key;
  std::string_view name;           // the key's name in the endpoints file
  std::string_view default_value;  // the public default
};

// Every entry, in the order above.
const std::vector<Entry>& table();

// The value in force: the override from MORVANE_ENDPOINTS, else the public default. Addresses have
// a scheme and no trailing slash.
std::string base(Key key);
// The key's name ("github_api"), and the key of a name.
std::string_view name(Key key);
std::optional<Key> key_named(std::string_view name);

// The CA bundle for outgoing TLS, when the file names one.
std::optional<std::string> ca_bundle();
// libcurl connect-to entries ("HOST:PORT:ADDR:PORT", PORT empty for any) from connectTo.
std::vector<std::string> curl_connect_to();
// Whether every outgoing connection must stay on the machine.
bool loopback_only();
// Why the endpoints file could not be used, when it could not.
std::optional<std::string> load_error();

// True for 127.0.0.0/8, ::1 (also in brackets) and "localhost" (any letter case).
bool is_loopback_host(std::string_view host);

// Reads MORVANE_ENDPOINTS again (for tests that change it within one process).
void reload();

}  // namespace morvane::endpoints
