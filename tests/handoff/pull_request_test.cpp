// The names, addresses and texts of the pull-request hand-off: the branch slug and suffix, the
// repository read from a remote address, addresses made safe to show, the paths a commit leaves
// out and the description that lists them.
#include <gtest/gtest.h>

#include "handoff/pull_request.hpp"

namespace morvane::handoff {
namespace {

TEST(HandoffNames, SlugKeepsFivePiecesAndSuffixWrapsAtFFFFF) {
  struct Case {
    std::string name, slug;
  };
  for (const Case& c : std::vector<Case>{
           {"Spring Launch — New Landing Page (final version)", "spring-launch-new-landing-page"},
           {"Spring Launch", "spring-launch"},
           {"!!!", ""},
           {"Été 2025", "t-2025"},
           {"  Q3 -- Report  ", "q3-report"},
       }) {
    EXPECT_EQ(handoff_slug(c.name), c.slug) << c.name;
  }
  EXPECT_EQ(handoff_suffix(0), "0");
  EXPECT_EQ(handoff_suffix(0xFFFFF), "0");
  EXPECT_EQ(handoff_suffix(0xFFFFF * 7ull), "0");
  EXPECT_EQ(handoff_suffix(0xFFFFF * 7ull - 1), "ffffe");
  EXPECT_EQ(handoff_suffix(0x5bf95), "5bf95");
  EXPECT_EQ(handoff_suffix(0xFFFFF + 0x1a), "1a");
}

TEST(RemoteAddress, TheRepositoryComesFromTheParsedAddress) {
  struct Case {
    std::string url;
    std::optional<std::string> full_name;
  };
  for (const Case& c : std::vector<Case>{
           {"git@github.com:acme/site.git", "acme/site"},
           {"https://github.com/acme/site/", "acme/site"},
           {"https://x-access-token:ghp_secret@github.com/acme/site.git", "acme/site"},
           {"https://GitHub.com/acme/site.git.git", "acme/site"},
           {"ssh://git@github.com:22/acme/site.git", "acme/site"},
           {"ssh://github.com/acme/site", "acme/site"},
           {"https://github.com:443/acme/site.git", "acme/site"},
           {"https://gitlab.com/acme/site.git", std::nullopt},
           // The host name somewhere in the address is not the host.
           {"https://evil.test/github.com/acme/site.git", std::nullopt},
           {"https://github.com.evil.test/acme/site.git", std::nullopt},
           {"git@evil.test:github.com/acme/site.git", std::nullopt},
           {"https://github.com/acme", std::nullopt},
           {"https://github.com/acme/site/tree/main", std::nullopt},
           {"https://github.com/acme/..", std::nullopt},
           {"https://github.com/ac%2Fme/site", std::nullopt},
           {"https://github.com/acme/si?te", "acme/si"},
           {"/srv/git/github.com:acme/site", std::nullopt},
           {"file:///github.com/acme/site.git", std::nullopt},
       }) {
    EXPECT_EQ(github_full_name(c.url), c.full_name) << c.url;
  }
}

TEST(RemoteAddress, CredentialsNeverShow) {
  struct Case {
    std::string url, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"https://x-access-token:ghp_secret@git.acme.test/acme/site.git", "https://git.acme.test/acme/site.git"},
           {"https://ghp_secret@git.acme.test/acme/site.git", "https://git.acme.test/acme/site.git"},
           {"https://git.acme.test/acme/site.git", "https://git.acme.test/acme/site.git"},
           {"ssh://git@git.acme.test/site.git", "ssh://git.acme.test/site.git"},
           {"git@git.acme.test:acme/site.git", "git@git.acme.test:acme/site.git"},
           {"https://host.test/a@b", "https://host.test/a@b"},
       }) {
    EXPECT_EQ(without_credentials(c.url), c.shown) << c.url;
  }
}

TEST(LeftOut, SecretsDependenciesAndCachesByName) {
  for (const char* path : {".env", ".env.local", "app/.ENV.production", "ID_RSA", "certs/site.pem", "Secrets.PEM",
                           "keys/release.keystore", "node_modules/react/index.js", "web/.next/cache/x",
                           ".DS_Store", "deep/.morvane/state.json", ".npmrc", "home/credentials",
                           ".git-credentials", "sign.p12"}) {
    EXPECT_TRUE(left_out_by_name(path)) << path;
  }
  for (const char* path : {"environment.ts", "src/env.ts", "docs/keys.md", "node_modules.md", "id_rsa.pub",
                           "credentials.json", "app/next/x.js", "README.md"}) {
    EXPECT_FALSE(left_out_by_name(path)) << path;
  }
}

TEST(Description, ListsTheFirstTwentyLeftOutPaths) {
  EXPECT_EQ(pull_request_description("Adds pricing.", {}), "Adds pricing.");
  EXPECT_EQ(pull_request_description("", {}), "");
  EXPECT_EQ(pull_request_description("", {".env", "big.mp4"}),
            "\n\nLeft out of this PR (secrets, dependencies or very large files):\n- `.env`\n- `big.mp4`");
  std::vector<std::string> many;
  for (int i = 1; i <= 25; ++i) many.push_back("f" + std::to_string(i) + ".pem");
  std::string text = pull_request_description("Body", many);
  EXPECT_NE(text.find("- `f20.pem`"), std::string::npos);
  EXPECT_EQ(text.find("f21.pem"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 11), "- `f20.pem`");
}

TEST(Prompt, NamesTheBranchAndTheDesign) {
  EXPECT_EQ(pull_request_prompt("Build the pricing page", "morvane/spring-5bf95", "/home/u/Designs/spring"),
            "Build the pricing page\n\nYou're on a new branch, morvane/spring-5bf95. When it builds and "
            "looks right, call the `open_pull_request` tool from the morvane MCP server with a clear title "
            "and a description that summarizes the change and links back to the design "
            "(/home/u/Designs/spring). It commits your work, pushes the branch and opens the pull request. "
            "Then print the URL it returns.");
  EXPECT_TRUE(is_local_source("/home/u/code/web"));
  EXPECT_TRUE(is_local_source("~/code/web"));
  EXPECT_FALSE(is_local_source("acme/web"));
  EXPECT_FALSE(is_local_source("~code"));
}

}  // namespace
}  // namespace morvane::handoff
