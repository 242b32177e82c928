// The account commands through the dispatcher, with real stores, the real keyring and the fakes.
#include <gtest/gtest.h>

#include "account/agent_cli.hpp"
#include "account/credentials.hpp"
#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/keyring_lock.hpp"

namespace morvane {
namespace {

// Runs commands through the dispatcher on a fresh temporary data folder per test, while the fake
// services and the keyring are shared by the whole suite.
class AccountCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Taken before the first test changes the real keyring.
    test::hold_keyring_lock();
    core::start_runtime(2);
    fake_ = new test::FakeServices();
    test::use_fake_endpoints(*fake_);
  }
  void SetUp() override {
    fake_->reset();
    // Secrets live in the keyring, not in the temporary folder, so those left by an earlier test
    // must be deleted here.
    for (auto id : {"github", "miro", "slack"}) core::block_on(account::delete_secret(id));
    state_.data_dir = dir_.path();
    state_.stores = account::load_account_stores(dir_.path());
    state_.sign_in = std::make_shared<account::SignInSlot>();
  }
  Json call(const std::string& cmd, Json args = Json::object()) {
    return core::block_on(commands::dispatch(state_, cmd, std::move(args)));
  }
  // Gives the text of the expected Error. A command that succeeds marks the test as failed and
  // gives an empty string; an exception of another type passes through.
  std::string failure(const std::string& cmd, Json args = Json::object()) {
    try {
      call(cmd, std::move(args));
    } catch (const Error& e) {
      return error_text(e);
    }
    ADD_FAILURE() << cmd << " did not fail";
    return {};
  }
  static test::FakeServices* fake_;
  files::TempDir dir_;
  app_state::AppState state_;
};
test::FakeServices* AccountCommands::fake_ = nullptr;

TEST_F(AccountCommands, ConnectDisconnectAndStatusThroughTheStores) {
  // The spaces around the secret and the extra value must be trimmed: " b-9 " is stored as "b-9".
  EXPECT_EQ(call("integration_connect", {{"provider", "miro"}, {"secret", " good-m "}, {"extra", " b-9 "}}),
            "Mira");
  auto settings = call("settings");
  EXPECT_EQ(json::compact(settings), R"({"integration.miro":"Mira","integration.miro.extra":"b-9"})");
  auto status = call("integrations_status");
  EXPECT_EQ(status[3]["account"], "Mira");
  EXPECT_EQ(status[3]["extra"], "b-9");
  EXPECT_EQ(call("integration_disconnect", {{"provider", "miro"}}), nullptr);
  // Disconnecting sets the account to null but keeps the extra value.
  EXPECT_EQ(json::compact(call("settings")), R"({"integration.miro":null,"integration.miro.extra":"b-9"})");
  EXPECT_EQ(core::block_on(account::get_secret("miro")), std::nullopt);
  // A blank extra value is trimmed and stored as an empty string, not as null.
  EXPECT_EQ(call("integration_extra", {{"provider", "slack"}, {"extra", "  "}}), nullptr);
  EXPECT_EQ(call("settings")["integration.slack.extra"], "");
  // The file holds the same.
  auto file = files::read_file(dir_.path() / "settings.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("\"integration.slack.extra\": \"\""), std::string::npos);
}

TEST_F(AccountCommands, ArgumentsAreCheckedFirst) {
  // A missing argument is read as null, hence "invalid type: null" in the message.
  EXPECT_EQ(failure("integration_connect", {{"provider", "miro"}}),
            "missing or invalid argument `secret`: invalid type: null, expected a string");
  EXPECT_EQ(failure("integration_connect", {{"provider", "miro"}, {"secret", "x"}, {"extra", 3}}),
            "missing or invalid argument `extra`: invalid type: integer `3`, expected a string");
  EXPECT_EQ(failure("integration_disconnect"), "missing or invalid argument `provider`: invalid type: null, expected a string");
  EXPECT_EQ(failure("auth_login", {{"console", "yes"}}),
            "missing or invalid argument `console`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(failure("tool_install", {{"tool", "Claude"}}), "unknown tool Claude");
  // None of the rejected calls may have reached the fake services.
  EXPECT_TRUE(fake_->log().empty());
  // Here the argument is valid, so the failure comes from the empty sign-in slot.
  EXPECT_EQ(failure("auth_submit_code", {{"code", "x"}}), "no sign-in in progress");
}

TEST_F(AccountCommands, GithubRepositories) {
  EXPECT_EQ(failure("github_repos"), "connect GitHub in Settings → Integrations first");
  core::block_on(account::set_secret("github", "good-gh"));
  // The first entry answers the exact query once. The second takes the following request through
  // its wildcard and answers with an object where a list is expected.
  fake_->script(Json::parse(R"([{"path": "/github-api/user/repos?per_page=60&sort=updated&affiliation=owner,collaborator,organization_member",
    "times": 1, "json": [
      {"full_name": "ada/site", "description": "Web site", "private": true, "pushed_at": "2026-01-02T00:00:00Z", "id": 1},
      {"full_name": "ada/empty", "private": false}
    ]},
    {"path": "/github-api/user/repos*", "json": {"not": "an array"}}])"));
  // Fields the service left out become null, and fields the command does not use, such as id,
  // disappear.
  EXPECT_EQ(json::compact(call("github_repos")),
            R"([{"nameWithOwner":"ada/site","description":"Web site","isPrivate":true,"updatedAt":"2026-01-02T00:00:00Z"},)"
            R"({"nameWithOwner":"ada/empty","description":null,"isPrivate":false,"updatedAt":null}])");
  // The reply that is no array counts as an empty list, not as an error.
  EXPECT_EQ(call("github_repos"), Json::array());
  // The secret was stored directly, without integration_connect, and the status must still name
  // the account.
  EXPECT_EQ(call("integrations_status")[0]["account"], "octocat");
  call("integration_disconnect", {{"provider", "github"}});
  EXPECT_EQ(core::block_on(account::get_secret("github")), std::nullopt);
}

}  // namespace
}  // namespace morvane
