// The pull-request hand-off against real repositories: the loopback git host (git http-backend
// behind Basic auth) as GitHub's web host and the GitHub fake for the REST API, the key in the real
// Secret Service. The checkout is made on its own branch, the work is committed without secrets,
// pushed and opened as a pull request; failures are reported in the system's words and never show
// a token an origin address carries.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "account/credentials.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "handoff/pull_request.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/git_host.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

namespace morvane::handoff {
namespace {

const std::string kGithubToken = "ghp-handoff-5c0ffee";

using morvane::test::git;
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

class PullRequest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::hold_keyring_lock();
    home_ = &morvane::test::lasting_temp_dir("handoff-pr-home-");
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    write(home_->path() / ".gitconfig", "[user]\n\tname = Dana\n\temail = dana@example.test\n");
    core::start_runtime(2);
    fake_ = new test::FakeServices();
    host_root_ = home_->path() / "host";
    fs::create_directories(host_root_);
    host_log_ = home_->path() / "host.log";
    host_ = new test::LoopbackGitHost(host_root_, kGithubToken, host_log_);
    web_ = host_->origin();
    fs::path file = test::use_fake_endpoints(*fake_);
    Json doc = Json::parse(read(file));
    doc["endpoints"]["github_web"] = web_;
    write(file, doc.dump());
    endpoints::reload();
    core::block_on(account::set_secret("github", kGithubToken));
  }
  static void TearDownTestSuite() {
    core::block_on(account::delete_secret("github"));
    delete host_;
    delete fake_;
  }
  void SetUp() override {
    fake_->reset();
    dir_ = std::make_unique<files::TempDir>("handoff-pr-");
  }

  // A bare "acme/web" on the host with one commit (README.md, app.js and a committed .env), and a
  // local repository of it whose origin is `origin`.
  fs::path linked_repo(const std::string& origin, const std::string& name = "web") {
    fs::path bare = host_root_ / "acme" / (name + ".git");
    fs::remove_all(bare);
    fs::create_directories(bare);
    git(bare, {"init", "--bare", "-q", "-b", "main"});
    fs::path linked = dir_->path() / "linked";
    fs::create_directories(linked);
    git(linked, {"init", "-q", "-b", "main"});
    write(linked / "README.md", "# Web\n");
    write(linked / "app.js", "export const version = 1;\n");
    write(linked / ".env", "API_KEY=committed-long-ago\n");
    git(linked, {"add", "-A"});
    git(linked, {"commit", "-q", "-m", "Start"});
    git(linked, {"push", "-q", bare.string(), "main"});
    git(linked, {"remote", "add", "origin", origin});
    return linked;
  }
  static fs::path bare(const std::string& name = "web") { return host_root_ / "acme" / (name + ".git"); }
  static void github_answers(const std::string& default_branch, const std::string& html_url) {
    Json repo = default_branch.empty() ? Json::object() : Json{{"default_branch", default_branch}};
    fake_->script(Json::array({
        {{"method", "GET"}, {"path", "/github-api/repos/acme/web"}, {"json", repo}},
        {{"method", "POST"}, {"path", "/github-api/repos/acme/web/pulls"}, {"status", 201},
         {"json", {{"html_url", html_url}, {"number", 7}}}},
    }));
  }
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const Json& r : fake_->log()) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  static std::string failure(const fs::path& folder, std::optional<std::string> branch = std::nullopt) {
    try {
      core::block_on(open_pull_request(folder, "Add pricing", "", std::move(branch)));
    } catch (const Error& e) {
      return error_text(e);
    }
    return "<no error>";
  }

  static inline files::TempDir* home_ = nullptr;
  static inline test::FakeServices* fake_ = nullptr;
  static inline test::LoopbackGitHost* host_ = nullptr;
  static inline fs::path host_root_;
  static inline fs::path host_log_;
  static inline std::string web_;
  std::unique_ptr<files::TempDir> dir_;
};

TEST_F(PullRequest, LocalCodeGetsItsOwnWorktreeAndThePullRequestLeavesSecretsOut) {
  // The origin carries the token in its address, the way some people clone.
  std::string origin = "http://x-access-token:" + kGithubToken + "@127.0.0.1:" + web_.substr(web_.rfind(':') + 1) +
                       "/acme/web.git";
  fs::path linked = linked_repo(origin);
  std::string start = git(linked, {"rev-parse", "HEAD"});
  fs::path base = dir_->path() / "data" / "handoff";

  HandoffCheckout co = core::block_on(share_to_github_pr(base, "spring-launch", linked.string(), linked));
  ASSERT_EQ(co.branch.rfind("morvane/spring-launch-", 0), 0u) << co.branch;
  EXPECT_EQ(co.folder, base / co.branch.substr(8));
  EXPECT_EQ(git(co.folder, {"rev-parse", "--abbrev-ref", "HEAD"}), co.branch);
  EXPECT_EQ(git(co.folder, {"rev-parse", "HEAD"}), start);
  EXPECT_EQ(read(co.folder / "app.js"), "export const version = 1;\n");
  // The linked repository's own folder stays on its branch.
  EXPECT_EQ(git(linked, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_EQ(git(linked, {"status", "--porcelain"}), "");

  // The agent's work, with an edited tracked .env and new files that don't belong in a repository.
  write(co.folder / "app.js", "export const version = 2;\n");
  write(co.folder / "pricing.html", "<h1>Pricing</h1>\n");
  write(co.folder / ".env", "API_KEY=the-real-one\n");
  write(co.folder / ".env.local", "LOCAL=1\n");
  write(co.folder / "node_modules/lib/index.js", "module.exports = 1;\n");
  github_answers("trunk", "https://github.test/acme/web/pull/7");

  std::string url = core::block_on(open_pull_request(co.folder, "Add the pricing page", "Builds the design.",
                                                     std::nullopt));
  EXPECT_EQ(url, "https://github.test/acme/web/pull/7");

  // Pushed on its own branch: the work is there, the secrets and dependencies are not.
  std::string pushed = "refs/heads/" + co.branch;
  EXPECT_EQ(git(bare(), {"rev-parse", pushed + "^"}), start);
  EXPECT_EQ(git(bare(), {"show", pushed + ":app.js"}), "export const version = 2;");
  EXPECT_EQ(git(bare(), {"show", pushed + ":.env"}), "API_KEY=committed-long-ago");
  EXPECT_EQ(git(bare(), {"ls-tree", "-r", "--name-only", pushed}), ".env\nREADME.md\napp.js\npricing.html");
  EXPECT_EQ(git(bare(), {"log", "-1", "--format=%s", pushed}), "Add the pricing page");
  EXPECT_EQ(git(bare(), {"rev-parse", "refs/heads/main"}), start);
  // Nothing of the user's is lost: the edited secret stays in the working folder.
  EXPECT_EQ(read(co.folder / ".env"), "API_KEY=the-real-one\n");

  ASSERT_EQ(requests(), (std::vector<std::string>{"GET /github-api/repos/acme/web",
                                                  "POST /github-api/repos/acme/web/pulls"}));
  Json post = fake_->log()[1];
  EXPECT_EQ(post["headers"]["content-type"], "application/json");
  EXPECT_EQ(post["headers"]["authorization"], "Bearer " + kGithubToken);
  EXPECT_EQ(post["body"],
            json::compact(Json{{"title", "Add the pricing page"},
                               {"body", "Builds the design.\n\nLeft out of this PR (secrets, dependencies or very "
                                        "large files):\n- `.env`\n- `.env.local`\n- `node_modules/lib/index.js`"},
                               {"head", co.branch},
                               {"base", "trunk"}}));
  // The token went to the git host only as the credential, never in an address.
  std::string host_log = read(host_log_);
  EXPECT_NE(host_log.find(" x-access-token:" + kGithubToken), std::string::npos);
  EXPECT_EQ(host_log.find("/" + kGithubToken), std::string::npos);
}

TEST_F(PullRequest, GitHubCodeIsClonedAndANamedBranchTakesTheWork) {
  linked_repo(web_ + "/acme/web.git");
  fs::path base = dir_->path() / "handoff";
  HandoffCheckout co = core::block_on(share_to_github_pr(base, "", "acme/web/tree/main", dir_->path() / "unused"));
  ASSERT_EQ(co.branch.rfind("morvane/-", 0), 0u) << co.branch;
  EXPECT_EQ(git(co.folder, {"rev-parse", "--abbrev-ref", "HEAD"}), co.branch);
  EXPECT_EQ(read(co.folder / "README.md"), "# Web\n");

  write(co.folder / "pricing.html", "<h1>Pricing</h1>\n");
  github_answers("", "https://github.test/acme/web/pull/8");
  std::string url = core::block_on(open_pull_request(co.folder, "Pricing", "", "feature/pricing"));
  EXPECT_EQ(url, "https://github.test/acme/web/pull/8");
  EXPECT_EQ(git(bare(), {"show", "refs/heads/feature/pricing:pricing.html"}), "<h1>Pricing</h1>");
  // The hand-off branch itself got no commit and was not pushed.
  EXPECT_EQ(git(co.folder, {"rev-parse", co.branch}), git(bare(), {"rev-parse", "refs/heads/main"}));
  EXPECT_EQ(git(bare(), {"branch", "--list", "morvane/*"}), "");
  Json post = Json::parse(fake_->log()[1]["body"].get<std::string>());
  EXPECT_EQ(post["head"], "feature/pricing");
  EXPECT_EQ(post["base"], "main");
  EXPECT_EQ(post["body"], "");
  // A branch that exists already is refused before anything is committed.
  write(co.folder / "more.html", "<p>More</p>\n");
  EXPECT_NE(failure(co.folder, "feature/pricing"), "<no error>");
  EXPECT_EQ(git(co.folder, {"status", "--porcelain"}), "?? more.html");
}

TEST_F(PullRequest, AFailedCommitIsReportedAndNoPullRequestIsOpened) {
  fs::path linked = linked_repo(web_ + "/acme/web.git");
  write(linked / "app.js", "export const version = 3;\n");
  write(linked / ".git" / "index.lock", "");  // another git is writing the index
  std::string text = failure(linked);
  EXPECT_EQ(text.rfind("couldn't commit the work: ", 0), 0u) << text;
  EXPECT_TRUE(fake_->log().empty());
  EXPECT_EQ(git(bare(), {"branch", "--list"}), "* main");
}

// The code folder holds folders with a .git of their own: a repository (a clone of a library)
// stays out whole, as git's own listing has it; a folder whose .git is no repository (an empty
// one) is no repository to git, and its files go in. Neither fails the pull request.
TEST_F(PullRequest, FoldersWithAGitOfTheirOwnAreTakenAsGitTakesThem) {
  fs::path linked = linked_repo(web_ + "/acme/web.git");
  write(linked / "pricing.html", "<h1>Pricing</h1>\n");
  write(linked / "vendor" / "lib" / "index.js", "module.exports = 1;\n");
  git(linked / "vendor" / "lib", {"init", "-q"});
  write(linked / "uploads" / "logo.png", "png");
  fs::create_directories(linked / "uploads" / ".git");
  github_answers("", "https://github.test/acme/web/pull/9");
  EXPECT_EQ(core::block_on(open_pull_request(linked, "Pricing", "", "feature/vendor")),
            "https://github.test/acme/web/pull/9");
  EXPECT_EQ(git(bare(), {"ls-tree", "-r", "--name-only", "refs/heads/feature/vendor"}),
            ".env\nREADME.md\napp.js\npricing.html\nuploads/logo.png");
  EXPECT_EQ(git(linked, {"status", "--porcelain", "-uall"}), "?? vendor/lib/");
}

TEST_F(PullRequest, AnOriginElsewhereIsQuotedWithoutItsToken) {
  fs::path linked = linked_repo("https://x-access-token:" + kGithubToken + "@git.elsewhere.test/acme/web.git");
  write(linked / "app.js", "export const version = 4;\n");
  std::string text = failure(linked);
  EXPECT_EQ(text, "the repository isn't on GitHub (https://git.elsewhere.test/acme/web.git); push the branch "
                  "main yourself");
  EXPECT_EQ(text.find(kGithubToken), std::string::npos);
  // The work was committed before the origin was looked at.
  EXPECT_EQ(git(linked, {"log", "-1", "--format=%s"}), "Add pricing");
  EXPECT_TRUE(fake_->log().empty());

  struct Case {
    std::string origin, text;
  };
  for (const Case& c : std::vector<Case>{
           {web_ + "/acme", "the repository isn't on GitHub (" + web_ + "/acme); push the branch main yourself"},
           {web_ + "/acme/web/extra.git", "the repository isn't on GitHub (" + web_ +
                                              "/acme/web/extra.git); push the branch main yourself"},
       }) {
    git(linked, {"remote", "set-url", "origin", c.origin});
    EXPECT_EQ(failure(linked), c.text);
  }
  git(linked, {"checkout", "-q", "--detach"});
  EXPECT_EQ(failure(linked), "not on a branch");
}

TEST_F(PullRequest, LocalHandOffRefusals) {
  fs::path plain = dir_->path() / "plain";
  fs::create_directories(plain);
  auto refusal = [&](std::string source, fs::path folder) {
    try {
      core::block_on(share_to_github_pr(dir_->path() / "handoff", "x", std::move(source), std::move(folder)));
    } catch (const Error& e) {
      return error_text(e);
    }
    return std::string("<no error>");
  };
  EXPECT_EQ(refusal(plain.string(), plain).rfind("the linked folder isn't in a git repository: ", 0), 0u);
  EXPECT_EQ(refusal("https://gitlab.test/acme/web", plain), "the linked code isn't on GitHub");
  EXPECT_EQ(refusal("acme/missing", plain).rfind("couldn't clone the repository (is GitHub connected in Settings "
                                                 "\u2192 Integrations?): ",
                                                 0),
            0u);
}

}  // namespace
}  // namespace morvane::handoff
