/*
 * Checks how built-in public endpoints combine with an optional JSON file named by
 * MORVANE_ENDPOINTS. The loaded settings are shared by the whole process and change on reload(),
 * so a change of the variable is followed by a reload, and tests that set it unset it and reload
 * before they end. A file that can't be used leaves the defaults in place but turns on the
 * loopback-only rule and reports an error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/endpoints.hpp"
#include "core/files.hpp"

using namespace morvane;
using endpoints::Key;

namespace {

// Points MORVANE_ENDPOINTS at a file with the given text for the life of the object.
class EndpointsFile {
 public:
  explicit EndpointsFile(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the reload reads it.
    std::ofstream(dir_.path() / "endpoints.json") << text;
    ::setenv("MORVANE_ENDPOINTS", (dir_.path() / "endpoints.json").c_str(), 1);
    endpoints::reload();
  }
  // Runs before dir_ removes the folder, so the defaults are back while the file still exists.
  ~EndpointsFile() {
    ::unsetenv("MORVANE_ENDPOINTS");
    endpoints::reload();
  }

 private:
  files::TempDir dir_;
};

}  // namespace

TEST(Endpoints, PublicDefaultsWithoutAFile) {
  ::unsetenv("MORVANE_ENDPOINTS");
  endpoints::reload();
  EXPECT_EQ(endpoints::base(Key::github_api), "https://api.github.com");
  EXPECT_EQ(endpoints::base(Key::github_web), "https://github.com");
  EXPECT_EQ(endpoints::base(Key::brandfetch_domain), "brandfetch.com");
  EXPECT_FALSE(endpoints::loopback_only());
  EXPECT_FALSE(endpoints::ca_bundle());
  EXPECT_TRUE(endpoints::curl_connect_to().empty());
  EXPECT_FALSE(endpoints::load_error());
  // Every entry has a unique name that maps back to it; addresses have a scheme and no final "/".
  for (const auto& e : endpoints::table()) {
    EXPECT_EQ(endpoints::key_named(e.name), e.key) << e.name;
    EXPECT_EQ(endpoints::name(e.key), e.name);
    // Entries without a scheme, such as "brandfetch.com", skip the address checks.
    if (e.default_value.find("://") != std::string_view::npos) {
      EXPECT_EQ(e.default_value.rfind("https://", 0), 0u) << e.name;
      EXPECT_NE(e.default_value.back(), '/') << e.name;
    }
  }
  EXPECT_FALSE(endpoints::key_named("GitHub_api"));
}

TEST(Endpoints, FileOverridesEntriesAndAddsTransportRules) {
  EndpointsFile f(R"({
    "endpoints": {"github_api": "https://127.0.0.1:8443/github/", "github_oauth_client_id": "abc"},
    "caBundle": "/tmp/ca.pem",
    "connectTo": {"cdn.example.com": "127.0.0.1:9443", "img.example.com:443": "[::1]:8443",
                  "any.example.com": "localhost"},
    "loopbackOnly": true
  })");
  EXPECT_FALSE(endpoints::load_error());
  EXPECT_EQ(endpoints::base(Key::github_api), "https://127.0.0.1:8443/github");
  EXPECT_EQ(endpoints::base(Key::github_oauth_client_id), "abc");
  EXPECT_EQ(endpoints::base(Key::github_web), "https://github.com");  // not overridden
  EXPECT_EQ(endpoints::ca_bundle(), "/tmp/ca.pem");
  EXPECT_TRUE(endpoints::loopback_only());
  // These are curl's HOST1:PORT1:HOST2:PORT2 entries, where a port not given stays an empty field:
  // "cdn.example.com" becomes "cdn.example.com::" and the target "localhost" becomes "localhost:".
  // They keep the file's order; sorted keys would put any.example.com first.
  EXPECT_EQ(endpoints::curl_connect_to(),
            (std::vector<std::string>{"cdn.example.com::127.0.0.1:9443", "img.example.com:443:[::1]:8443",
                                      "any.example.com::localhost:"}));
}

TEST(Endpoints, BadFilesFailClosed) {
  // Each text breaks one rule, among them an unknown name, a wrong scheme or type, a target off
  // loopback and a port that isn't a number.
  const char* bad[] = {
      "not json",
      "[1]",
      R"({"endpoints": {"github_apii": "https://127.0.0.1:1"}})",
      R"({"endpoints": {"github_api": "ftp://127.0.0.1:1"}})",
      R"({"endpoints": {"github_api": 5}})",
      R"({"connectTo": {"cdn.example.com": "10.0.0.5:443"}})",
      R"({"connectTo": {"cdn.example.com": "127.0.0.1:http"}})",
      R"({"loopbackOnly": "yes"})",
      R"({"loopback_only": true})",
  };
  for (const char* text : bad) {
    EndpointsFile f(text);
    EXPECT_TRUE(endpoints::load_error()) << text;
    // Holds although no text here validly asks for it: base() still gives the public address, so
    // this flag is what marks it as off limits.
    EXPECT_TRUE(endpoints::loopback_only()) << text;
    EXPECT_EQ(endpoints::base(Key::github_api), "https://api.github.com") << text;
    EXPECT_TRUE(endpoints::curl_connect_to().empty()) << text;
  }
  ::setenv("MORVANE_ENDPOINTS", "/nonexistent/endpoints.json", 1);
  endpoints::reload();
  EXPECT_TRUE(endpoints::loopback_only());
  EXPECT_NE(endpoints::load_error()->find("cannot be read"), std::string::npos);
  ::unsetenv("MORVANE_ENDPOINTS");
  endpoints::reload();
}

TEST(Endpoints, LoopbackHosts) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost", "LocalHost"}) {
    EXPECT_TRUE(endpoints::is_loopback_host(h)) << h;
  }
  for (const char* h : {"128.0.0.1", "10.0.0.1", "localhost.example.com", "::2", "", "0.0.0.0",
                        "github.com"}) {
    EXPECT_FALSE(endpoints::is_loopback_host(h)) << h;
  }
}
