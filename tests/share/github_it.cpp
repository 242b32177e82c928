// The GitHub side of shared projects against the loopback GitHub fake (scripted REST answers) and
// the loopback git host (git http-backend behind Basic auth) as GitHub's web host: sharing with
// its first push, invitations, the listings, the people, joining, and the sync with its events
// and the teammates' note.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "account/credentials.hpp"
#include "agent/agent_table.hpp"
#include "context/git.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "share/engine.hpp"
#include "share/github_share.hpp"
#include "share/sync.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/git_host.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

using namespace morvane;
using namespace morvane::share;
namespace fs = std::filesystem;

namespace {

using morvane::test::git;
// Parent folders are made first, so a test can name a path in a folder that does not exist yet.
void write_shared_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// A file that can't be read gives the text "<missing>", so a failed comparison shows the cause in
// its message instead of ending in an exception.
std::string read_shared_file(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// The system's own Python starts the loopback git host much faster than a version-manager shim.
const std::string kToken = "good-share-7d41";

// The fakes, the home folder and the runtime are set up once for the suite. SetUp clears the REST
// fake, but repositories on the git host stay, so each test that pushes uses a repository name of
// its own.
class SharedGitHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::hold_keyring_lock();
    // Just the address of the returned reference is kept. The fixture does not own the folder,
    // which is why TearDownTestSuite deletes the two fakes but not this.
    home_ = &morvane::test::lasting_temp_dir("share-gh-home-");
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    // The environment is changed before this point because setenv must not run while other threads
    // may be reading the environment.
    core::start_runtime(2);
    fake_ = new test::FakeServices();
    // The GitHub fake for the REST API, the loopback git host as GitHub's web host.
    host_root_ = home_->path() / "host";
    fs::create_directories(host_root_);
    host_log_ = home_->path() / "host.log";
    host_ = new test::LoopbackGitHost(host_root_, kToken, host_log_);
    fs::path file = test::use_fake_endpoints(*fake_);
    // The endpoints file is read, changed in one field and written back, so the other fake
    // addresses in it are kept.
    Json doc = Json::parse(read_shared_file(file));
    doc["endpoints"]["github_web"] = host_->origin();
    write_shared_file(file, doc.dump());
    // The file was changed after use_fake_endpoints wrote it, so it has to be loaded again for the
    // git host's address to take effect.
    endpoints::reload();
    // This is the same token the git host was built with, so git calls that use the stored secret
    // pass its Basic auth.
    core::block_on(account::set_secret("github", kToken));
  }
  static void TearDownTestSuite() {
    core::block_on(account::delete_secret("github"));
    delete host_;
    delete fake_;
  }
  // Dropping the rules and the log before each test lets the tests compare exact request lists and
  // counts.
  void SetUp() override { fake_->reset(); }

  // Rules add up until the next reset: a test can call user_is first and script further answers
  // afterwards.
  static void script(const Json& rules) { fake_->script(rules); }
  static void user_is(const std::string& login) {
    script(Json::array({{{"method", "GET"}, {"path", "/github-api/user"}, {"json", {{"login", login}}}}}));
  }
  // Each logged request becomes "METHOD path". Git traffic goes to the separate git host, so
  // pushes and clones don't show up in this list.
  static std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : fake_->log()) {
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    }
    return out;
  }
  // "me/morvane-deck" becomes host/me/morvane-deck.git. A scripted REST answer creates nothing on
  // disk, so a test must call this before anything is pushed. The fixed branch name keeps the
  // result independent of git's own default.
  static fs::path bare(const std::string& full_name) {
    fs::path p = host_root_ / (full_name + ".git");
    fs::create_directories(p);
    git(p, {"init", "--bare", "-q", "-b", "main"});
    return p;
  }

  // The pointers stay null until SetUpTestSuite fills them, so no server is started during static
  // initialisation, before HOME has been moved.
  static inline files::TempDir* home_ = nullptr;
  static inline test::FakeServices* fake_ = nullptr;
  static inline test::LoopbackGitHost* host_ = nullptr;
  static inline fs::path host_root_;
  static inline fs::path host_log_;
};

}  // namespace

TEST(SharedNames, LoginsAndRepositoryNamesAreCheckedBeforeUse) {
  struct Case {
    std::string text;
    bool login, full_name;
  };
  // No text passes both checks: a login has no slash and a full name has exactly one. The 40
  // letters are one more than GitHub's limit of 39 for a login, and the texts with "..", "?" or a
  // space would change the request path they are put into.
  std::vector<Case> cases = {
      {"octocat", true, false},
      {"octo-cat", true, false},
      {"-octo", false, false},
      {"octo/../../user", false, false},
      {"octo/morvane-poster", false, true},
      {"octo/morvane-poster.v2_x", false, true},
      {"octo/..", false, false},
      {"octo/a b", false, false},
      {"octo/a?x=1", false, false},
      {"octo/", false, false},
      {"a/b/c", false, false},
      {std::string(40, 'a'), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_github_login(c.text), c.login) << c.text;
    EXPECT_EQ(is_repo_full_name(c.text), c.full_name) << c.text;
  }
}

TEST(SharedNames, TitlesComeFromTheDescriptionOrTheName) {
  struct Case {
    Json repo;
    std::string title;
  };
  // A description with the design suffix wins; otherwise the name loses its prefix and its dashes
  // become spaces. The prefix is removed repeatedly, so "morvane-morvane-x" gives "x". A name that
  // is only the prefix gives an empty title, while "Shared design" stands in where there is no
  // name at all.
  std::vector<Case> cases = {
      {{{"name", "morvane-spring-poster"}, {"description", "Spring poster (a Morvane design)"}},
       "Spring poster"},
      {{{"name", "morvane-spring-poster-2"}, {"description", "other"}}, "spring poster 2"},
      {{{"name", "morvane-morvane-x"}}, "x"},
      {{{"name", "morvane-"}, {"description", " (a Morvane design)"}}, ""},
      {{{"name", "morvane-"}}, ""},
      {{{"description", nullptr}}, "Shared design"},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_repo_title(c.repo), c.title) << c.repo.dump();
}

TEST_F(SharedGitHub, SharingCreatesTheNextFreeNamePushesAndInvitesOnlyRealLogins) {
  user_is("me");
  // The 422 rule is spent after one use, so the first POST finds the name taken and the second
  // reaches the rule that requires "morvane-poster-2" in its body.
  script(Json::array({
      {{"method", "POST"}, {"path", "/github-api/user/repos"}, {"times", 1}, {"status", 422},
       {"json", {{"message", "name already exists on this account"}}}},
      {{"method", "POST"}, {"path", "/github-api/user/repos"},
       {"requireBody", R"j({"name":"morvane-poster-2","private":true,"description":"Spring poster (a Morvane design)","auto_init":false})j"},
       {"status", 201}, {"json", {{"full_name", "me/morvane-poster-2"}}}},
      {{"method", "PUT"}, {"path", "/github-api/repos/me/morvane-poster-2/collaborators/teammate"},
       {"requireBody", R"({"permission":"push"})"}, {"status", 201}, {"json", Json::object()}},
  }));
  fs::path repo = bare("me/morvane-poster-2");
  files::TempDir work("share-work-");
  fs::path folder = work.path() / "poster";
  context::init_project_repo(folder);
  write_shared_file(folder / "index.html", "<h1>Spring</h1>");

  // Spaces and leading @ signs are stripped, so the first entry becomes "teammate". The other two
  // end up empty and must be skipped without a PUT.
  std::vector<std::string> people = {"  @teammate ", "", "@@"};
  std::string full = core::block_on(create_shared_repo(folder, "Spring poster", people));
  EXPECT_EQ(full, "me/morvane-poster-2");
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "GET /github-api/user", "POST /github-api/user/repos",
                            "POST /github-api/user/repos",
                            "PUT /github-api/repos/me/morvane-poster-2/collaborators/teammate"}));
  // The page is read from the host's bare repository, which shows that the first push really
  // arrived on main.
  EXPECT_EQ(git(repo, {"show", "main:index.html"}), "<h1>Spring</h1>");
  EXPECT_EQ(git(folder, {"config", "user.name"}), "me");
  // The push needed the token, but it must not be left behind in the project's git config, for
  // example inside the remote URL.
  EXPECT_EQ(read_shared_file(folder / ".git/config").find(kToken), std::string::npos);
}

TEST_F(SharedGitHub, TwentyTakenNamesOrA401EndTheShare) {
  user_is("me");
  // Without a "times" limit this rule answers every attempt, so the search for a free name has to
  // stop by itself.
  script(Json::array({{{"method", "POST"}, {"path", "/github-api/user/repos"}, {"status", 422},
                       {"json", {{"message", "name already exists"}}}}}));
  files::TempDir work("share-work-");
  fs::path folder = work.path() / "poster";
  context::init_project_repo(folder);
  std::vector<std::string> none;
  try {
    core::block_on(create_shared_repo(folder, "P", none));
    // FAIL records the failure and returns from the test, so a call that wrongly succeeds is
    // noticed.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "couldn't find a free repository name");
  }
  // One GET for the user plus twenty POSTs, one for each name tried.
  EXPECT_EQ(requests().size(), 21u);

  // This removes the 422 rule and the 21 logged requests, so the second half starts from zero.
  fake_->reset();
  user_is("me");
  script(Json::array({{{"method", "POST"}, {"path", "/github-api/user/repos"}, {"status", 401},
                       {"json", {{"message", "Bad credentials"}}}}}));
  try {
    core::block_on(create_shared_repo(folder, "P", none));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "GitHub sign-in has expired or was revoked; connect GitHub again");
  }
  // One GET and one POST: a 401 ends the share at once, since another name could not help.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(SharedGitHub, AnInvalidLoginIsRefusedWithoutARequest) {
  try {
    core::block_on(invite_collaborator("me/morvane-x", "../../user/keys"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "couldn't invite ../../user/keys");
  }
  // The login would become part of a request path, so it has to be refused before any request is
  // built.
  EXPECT_TRUE(requests().empty());
}

TEST_F(SharedGitHub, ListingsKeepOnlyDesignRepositoriesAndPeopleSurviveAFailedInvitationList) {
  script(Json::array({
      {{"method", "GET"}, {"path", "/github-api/user/repository_invitations"},
       {"json", Json::array({
                    {{"id", 7}, {"repository", {{"name", "morvane-a"}, {"full_name", "o/morvane-a"},
                                                {"description", "Alpha (a Morvane design)"}}},
                     {"inviter", {{"login", "o"}}}},
                    {{"id", 8}, {"repository", {{"name", "other"}, {"full_name", "o/other"}}}},
                    {{"id", 9}, {"repository", {{"full_name", "o/none"}}}},
                })}},
      {{"method", "GET"}, {"path", "/github-api/repos/o/morvane-a/collaborators"},
       {"json", Json::array({{{"login", "o"}, {"avatar_url", "https://a/o.png"}}})}},
      {{"method", "GET"}, {"path", "/github-api/repos/o/morvane-a/invitations"}, {"status", 403},
       {"json", {{"message", "Must have admin rights"}}}},
  }));
  auto invitations = core::block_on(list_repo_invitations());
  // Of the three invitations just id 7 stays: id 8 lacks the name prefix and id 9 has no name.
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(Json(invitations[0]).dump(),
            R"({"id":7,"repo":"o/morvane-a","name":"Alpha","from":"o"})");
  // The pending invitations answer 403, yet the collaborators are still returned, marked as not
  // pending.
  auto people = core::block_on(list_repo_people("o/morvane-a"));
  EXPECT_EQ(Json(people).dump(), R"([{"login":"o","avatar":"https://a/o.png","pending":false}])");
}

TEST_F(SharedGitHub, JoiningAcceptsClonesAndTheSyncTellsTheAgent) {
  // One project shared into the host by "me".
  fs::path repo = bare("me/morvane-deck");
  files::TempDir work("share-work-");
  fs::path mine = work.path() / "deck";
  context::init_project_repo(mine);
  write_shared_file(mine / "index.html", "<h1>Deck</h1>");
  // This push goes straight to the git host and needs no REST rule, so the log is still empty when
  // the joining starts.
  first_push(mine, "me", shared_repo_url("me/morvane-deck"), kToken);

  // The teammate joins with the invitation.
  user_is("mate");
  script(Json::array({
      {{"method", "PATCH"}, {"path", "/github-api/user/repository_invitations/42"}, {"status", 204}},
      {{"method", "GET"}, {"path", "/github-api/repos/me/morvane-deck"},
       {"json", {{"name", "morvane-deck"}, {"description", "Quarterly deck (a Morvane design)"}}}},
  }));
  fs::path joined = work.path() / "joined";
  std::string title = core::block_on(join_shared_repo(42, "me/morvane-deck", joined));
  EXPECT_EQ(title, "Quarterly deck");
  // Accepting comes first, because a private repository can't be read until the invitation is
  // accepted.
  EXPECT_EQ(requests()[0], "PATCH /github-api/user/repository_invitations/42");
  EXPECT_EQ(read_shared_file(joined / "index.html"), "<h1>Deck</h1>");

  // The teammate changes two pages; "me" syncs through the sync body and hears of them.
  write_shared_file(joined / "index.html", "<h1>Deck v2</h1>");
  write_shared_file(joined / "about.html", "<p>About</p>");
  // Despite its name this call also sends local changes: the two edits reach the host here, and
  // the later sync of the first folder receives them.
  pull_shared_project(joined, shared_repo_url("me/morvane-deck"), kToken);

  files::TempDir data("share-data-");
  agent::AgentServices services;
  services.data_dir = data.path();
  services.agents = std::make_shared<agent::AgentTable>();
  services.projects = projects::open_project_store(data.path());
  projects::Project p = projects::new_project_record(*services.projects, "Deck", mine,
                                                     "me/morvane-deck");
  projects::Project plain =
      projects::new_project_record(*services.projects, "Plain", work.path() / "plain", "x/y");
  // The record is created with a repository and then loses its shared part, which gives a project
  // that exists but is not shared.
  services.projects->update_project(plain.id, [](projects::Project& r) { r.shared.reset(); });

  std::vector<std::string> seen;
  std::mutex seen_mu;
  // The emitter holds references to local variables, so it has to be replaced before the test
  // ends. The mutex covers events that arrive from another thread.
  events::set_window_emitter([&](const std::string& name, const Json& payload) {
    std::lock_guard lock(seen_mu);
    seen.push_back(name + " " + payload.dump());
  });
  auto synced = core::block_on(sync_shared_project(services, p.id));
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->pulled, (std::vector<std::string>{"about.html", "index.html"}));
  // The first folder has no edits of its own, so there is nothing to push.
  EXPECT_FALSE(synced->pushed);
  EXPECT_EQ(read_shared_file(mine / "index.html"), "<h1>Deck v2</h1>");
  {
    // The lock lives in its own block because the emitter takes the same mutex; holding it during
    // the next sync could block that sync.
    std::lock_guard lock(seen_mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "project-synced {\"projectId\":\"" + p.id +
                           "\",\"pulled\":[\"about.html\",\"index.html\"],\"conflicts\":[]}");
  }
  EXPECT_EQ(teammate_changes_note(p.id),
            "(Teammates changed these files in this shared project since your last turn; read "
            "them again before editing: about.html, index.html.)");
  // Reading the note uses it up, so the agent is told about each change once.
  EXPECT_EQ(teammate_changes_note(p.id), std::nullopt);

  // Nothing new: the record with empty lists, no event. Not shared: nothing at all.
  auto quiet = core::block_on(sync_shared_project(services, p.id));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->pulled.empty());
  EXPECT_EQ(core::block_on(sync_shared_project(services, plain.id)), std::nullopt);
  try {
    core::block_on(sync_shared_project(services, "no-such-id"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "unknown project");
  }
  {
    std::lock_guard lock(seen_mu);
    EXPECT_EQ(seen.size(), 1u);
  }

  // Without a token the sync fails with its own text, and the project may sync again at once.
  core::block_on(account::delete_secret("github"));
  try {
    core::block_on(sync_shared_project(services, p.id));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "connect GitHub to sync this shared project");
  }
  // There is no try here: auto_sync has to return normally without a token, and the failure is
  // checked below as an event.
  core::block_on(auto_sync(services, p.id));
  // The suite stores the secret just once, so it is put back for the sync below and for later
  // tests.
  core::block_on(account::set_secret("github", kToken));
  EXPECT_TRUE(core::block_on(sync_shared_project(services, p.id)));
  events::set_window_emitter({});
  std::lock_guard lock(seen_mu);
  // The two events are the first pull and the failed sync. The last sync brought nothing new and
  // adds none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "project-sync-failed {\"projectId\":\"" + p.id +
                         "\",\"error\":\"connect GitHub to sync this shared project\"}");
  // The double negative means the token was found: the host's log shows it arrived as the password
  // of x-access-token. The next check makes sure it did not stay in the git config.
  EXPECT_EQ(read_shared_file(host_log_).find("x-access-token:" + kToken) == std::string::npos, false);
  EXPECT_EQ(read_shared_file(mine / ".git/config").find(kToken), std::string::npos);
}
