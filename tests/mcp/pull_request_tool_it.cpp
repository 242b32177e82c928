// The tool `open_pull_request` through the real MCP client library against `morvane --mcp`: the
// loopback git host (git http-backend behind Basic auth) stands in for GitHub's web host and the
// GitHub fake for the REST API. Each run has a keyring of its own holding exactly the keys given.
#include <gtest/gtest.h>

#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/sdk_run.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/git_host.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Drives `open_pull_request` from a throw-away checkout to its results, checking the tool's
// answer, git's state and the requests the REST fake logged. The git host, the fake and one bare
// repository are shared by the suite, while the checkout, keyring and HOME belong to a single
// test. A test calls checkout() before run(), because checkout() pushes the starting main branch
// and sets the `origin` the tool works from. The token below is both the password the git host
// expects and the key the tests store, so a push over HTTP depends on the two agreeing.
const std::string kToken = "ghp-tool-9e1d";

using morvane::test::git;
// Creates the parent folders first, so a test can name src/pricing.ts in a checkout that has no
// src folder yet.
void write_code_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

class PullRequestTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Holds only the address of a folder owned elsewhere, which is why TearDownTestSuite deletes
    // the host and the fake but not this.
    home_ = &morvane::test::lasting_temp_dir("morvane-prtool-");
    fake_ = new test::FakeServices();
    fs::path root = home_->path() / "host";
    fs::create_directories(root);
    host_ = new test::LoopbackGitHost(root, kToken, home_->path() / "host.log");
    port_ = host_->origin().substr(host_->origin().rfind(':') + 1);
    fs::path file = test::use_fake_endpoints(*fake_);
    Json doc = Json::parse(read(file));
    // Redirects one entry of the file use_fake_endpoints() returned, so that call has to come
    // first; the other entries stay as they were.
    doc["endpoints"]["github_web"] = "http://127.0.0.1:" + port_;
    write_code_file(file, doc.dump());
    // The path below the host's root has to match the /acme/site.git part of the remote URL the
    // first test uses.
    bare_ = root / "acme" / "site.git";
    fs::create_directories(bare_);
    git(bare_, {"init", "--bare", "-q", "-b", "main"});
  }
  static void TearDownTestSuite() {
    delete host_;
    delete fake_;
  }
  void SetUp() override { fake_->reset(); }

  // A checkout of acme/site on main with the design project in its sub-folder "design".
  fs::path checkout(const std::string& origin) {
    fs::path repo = dir_.path() / "site";
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    // The identity goes into the repository's own config because run() moves HOME and turns the
    // system config off, and the tool has to commit here too.
    git(repo, {"config", "user.name", "Dana"});
    git(repo, {"config", "user.email", "dana@example.test"});
    write_code_file(repo / "README.md", "# Site\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "Start"});
    // Pushes by file path, so no token is needed. `--force` is needed because every checkout
    // starts an unrelated history while the bare repository outlives the test.
    git(repo, {"push", "-q", "--force", bare_.string(), "main"});
    git(repo, {"remote", "add", "origin", origin});
    fs::create_directories(repo / "design");
    return repo;
  }
  Json run(const fs::path& project, const Json& steps, std::map<std::string, std::string> keys) {
    return test::run_sdk_client_with_keys(project, steps, keys,
                                          {"XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                                           "GIT_CONFIG_NOSYSTEM=1", "HOME=" + dir_.path().string()});
  }
  static Json call(const Json& arguments) { return Json{{"call", "open_pull_request"}, {"arguments", arguments}}; }
  static std::string text_of(const Json& step) { return step["content"][0]["text"]; }

  // gtest builds a new fixture object for each test, so this folder starts empty; the static
  // members below it carry over.
  files::TempDir dir_{"morvane-prtool-run-"};
  static inline files::TempDir* home_ = nullptr;
  static inline test::FakeServices* fake_ = nullptr;
  static inline test::LoopbackGitHost* host_ = nullptr;
  static inline fs::path bare_;
  static inline std::string port_;
};

TEST_F(PullRequestTool, OpensThePullRequestForTheWholeCheckout) {
  fs::path repo = checkout("http://x-access-token:" + kToken + "@127.0.0.1:" + port_ + "/acme/site.git/");
  write_code_file(repo / "design" / "index.html", "<h1>Launch</h1>\n");
  // This file and the next lie outside `design`, the project folder given to the server, so they
  // show that the whole checkout is considered. The upper-case extension tests that secrets are
  // recognised whatever their case.
  write_code_file(repo / "src" / "pricing.ts", "export const plans = 3;\n");
  write_code_file(repo / "keys" / "Secrets.PEM", "-----BEGIN KEY-----\n");
  fake_->script(Json::parse(R"([
    {"method": "GET", "path": "/github-api/repos/acme/site", "json": {"default_branch": "main"}},
    {"method": "POST", "path": "/github-api/repos/acme/site/pulls", "status": 201,
     "json": {"html_url": "https://github.test/acme/site/pull/12"}}
  ])"));
  Json report = run(repo / "design",
                    Json::array({call({{"title", "Launch page"}, {"body", "From the design."}, {"branch", "launch"}})}),
                    {{"github", kToken}});
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0], Json::parse(R"({"content":[{"type":"text","text":"https://github.test/acme/site/pull/12"}]})"));
  // Read from the bare repository, so it proves what was pushed and not just what was committed
  // locally.
  EXPECT_EQ(git(bare_, {"ls-tree", "-r", "--name-only", "refs/heads/launch"}), "README.md\ndesign/index.html\nsrc/pricing.ts");
  EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "launch");
  ASSERT_EQ(fake_->log().size(), 2u);
  // The `base` comes from the scripted default_branch, and the left-out list follows the given
  // body after a blank line.
  EXPECT_EQ(fake_->log()[1]["body"],
            R"({"title":"Launch page","body":"From the design.\n\nLeft out of this PR (secrets, dependencies or very large files):\n- `keys/Secrets.PEM`","head":"launch","base":"main"})");
}

// Two runs share one checkout, and their order matters: without a key nothing may be committed,
// while with a key the work is committed before the foreign host is refused.
TEST_F(PullRequestTool, RefusalsAreTheSystemsWordsAndNeverShowAToken) {
  fs::path repo = checkout("https://x-access-token:" + kToken + "@git.elsewhere.test/acme/site.git");
  write_code_file(repo / "design" / "index.html", "<h1>Launch</h1>\n");
  Json none = run(repo, Json::array({call(Json::object())}), {});
  EXPECT_EQ(none["steps"][0]["isError"], true);
  EXPECT_EQ(text_of(none["steps"][0]), "connect GitHub in Settings \u2192 Integrations first");
  EXPECT_EQ(git(repo, {"status", "--porcelain"}), "?? design/");

  Json elsewhere = run(repo, Json::array({call(Json::object())}), {{"github", kToken}});
  EXPECT_EQ(elsewhere["steps"][0]["isError"], true);
  // The address is the remote's with its user and token part removed.
  EXPECT_EQ(text_of(elsewhere["steps"][0]),
            "the repository isn't on GitHub (https://git.elsewhere.test/acme/site.git); push the branch main yourself");
  EXPECT_EQ(json::compact(elsewhere).find(kToken), std::string::npos);
  // The call gave no title, so the commit carries the default subject.
  EXPECT_EQ(git(repo, {"log", "-1", "--format=%s"}), "Design handoff");
  EXPECT_TRUE(fake_->log().empty());
}

}  // namespace
