/*
 * Builds a JSON document that maps each service name to a path prefix on one fake TLS server,
 * writes it to a temporary folder, names it in the environment and then triggers a reload. The
 * fake must already be running, because its port becomes part of each address.
 */
#include "support/fake_endpoints.hpp"

#include <cstdlib>

#include "core/endpoints.hpp"

namespace morvane::test {

std::filesystem::path use_fake_endpoints(const FakeServices& fake, const Json& extra,
                                         const Json& connect_to) {
  // One folder for the whole process: a later call rewrites the same file and returns the same
  // path.
  static files::TempDir dir("morvane-endpoints-");
  auto path = dir.path() / "endpoints.json";
  // Every service under a path prefix of its own on the fake's TLS listener.
  const std::pair<const char*, const char*> prefixes[] = {
      {"github_api", "/github-api"}, {"github_web", "/github"},     {"update_server", "/update"},
      {"netlify_api", "/netlify"},   {"vercel_api", "/vercel"},     {"slack_api", "/slack"},
      {"miro_api", "/miro"},         {"gemini_api", "/gemini"},     {"openai_api", "/openai"},
      {"fal_api", "/fal"},           {"unsplash_api", "/unsplash"}, {"pexels_api", "/pexels"},
      {"brandfetch_api", "/brandfetch"}, {"chrome_for_testing", "/cft"},
      {"claude_installer", "/claude"}, {"product_page", "/product"},
      {"slack_web", "/slack-web"},   {"miro_web", "/miro-web"},     {"fal_run", "/fal-run"},
      {"iconify_api", "/iconify"},   {"google_fonts_catalog", "/fonts-catalog"},
      {"google_fonts_css", "/fonts-css"}, {"lottiefiles_graphql", "/lottie"},
      {"wikimedia_commons_api", "/commons"}};
  Json eps = Json::object();
  for (auto [key, prefix] : prefixes) eps[key] = fake.https_base() + prefix;
  eps["github_oauth_client_id"] = "Iv1.fakeclient0001";
  // Applied last, so an entry with the same name replaces the default.
  for (const auto& [key, value] : extra.items()) eps[key] = value;
  Json doc = Json::object();
  doc["endpoints"] = eps;
  doc["caBundle"] = test_ca().ca_cert.string();
  if (!connect_to.empty()) doc["connectTo"] = connect_to;
  doc["loopbackOnly"] = true;
  files::write_file_atomic(path, json::pretty(doc));
  ::setenv("MORVANE_ENDPOINTS", path.c_str(), 1);
  // The file and the variable must both be in place before this.
  endpoints::reload();
  return path;
}

}  // namespace morvane::test
