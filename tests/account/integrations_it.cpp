// Integrations and GitHub against the loopback fakes of the services and the real Secret Service.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include "account/credentials.hpp"
#include "account/github.hpp"
#include "account/integrations.hpp"
#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/keyring_lock.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"

namespace morvane::account {
namespace {

using test::FakeServices;

// Guards events: the emitter may run on a runtime thread while the test body reads the list.
std::mutex events_mu;
std::vector<std::pair<std::string, Json>> events;

// Fixture that pairs the fake services with the real keyring. The settings live in settings_, a
// plain Json that put() writes to, so a test can check which keys an integration call stored.
class Integrations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::hold_keyring_lock();
    core::start_runtime(2);
    // The fake has to exist before the endpoints are pointed at it. It serves the whole suite and
    // is reset for each test.
    fake_ = new FakeServices();
    test::use_fake_endpoints(*fake_);
    events::set_window_emitter([](const std::string& name, const Json& payload) {
      std::lock_guard l(events_mu);
      events.emplace_back(name, payload);
    });
  }
  // Every test starts and ends with none of the providers' keys in the shared keyring, so none
  // outlives the test that stored it.
  static void delete_every_key() {
    // These are the eleven ids of the provider table. A provider added there needs its id here
    // too, or its key would leak from one test into the next.
    for (auto id : {"github", "vercel", "netlify", "miro", "slack", "gemini", "openai", "fal",
                    "unsplash", "pexels", "brandfetch"})
      core::block_on(delete_secret(id));
  }
  void TearDown() override { delete_every_key(); }
  void SetUp() override {
    fake_->reset();
    delete_every_key();
    // Back to null, not to an empty object: put() makes the object on its first write, so a null
    // settings_ proves that nothing was written.
    settings_ = Json();
    std::lock_guard l(events_mu);
    events.clear();
  }
  // The callback captures the fixture by pointer, so it must not be used after the test has ended.
  PutSetting put() {
    return [this](const std::string& key, const Json& value) {
      if (!settings_.is_object()) settings_ = Json::object();
      settings_[key] = value;
    };
  }
  std::string connect(const std::string& id, const std::string& secret,
                      std::optional<std::string> extra = std::nullopt) {
    return core::block_on(integration_connect(id, secret, extra, put()));
  }
  // Takes a callable instead of a ready task, so an Error thrown while the task is made is caught
  // just like one thrown while it runs. Another exception type passes through and fails the test,
  // and a call that succeeds is reported as a failure.
  template <class F>
  static std::string failure(F make) {
    try {
      core::block_on(make());
    } catch (const Error& e) {
      return error_text(e);
    }
    ADD_FAILURE() << "did not fail";
    return {};
  }
  static std::optional<std::string> secret(const std::string& id) {
    return core::block_on(get_secret(id));
  }

  static FakeServices* fake_;
  Json settings_;
};
FakeServices* Integrations::fake_ = nullptr;

TEST_F(Integrations, ConnectingEachProviderStoresTheKeyAndShowsTheLabel) {
  struct Case {
    std::string id, label, header, value_prefix;
  };
  // Listed in provider table order without github, because the status rows are compared with these
  // by index further down.
  std::vector<Case> cases = {
      {"vercel", "vera", "authorization", "Bearer "},
      {"netlify", "nell@example.com", "authorization", "Bearer "},
      {"miro", "Mira", "authorization", "Bearer "},
      {"slack", "Design Team \u00B7 sam", "authorization", "Bearer "},
      {"gemini", "Key works", "x-goog-api-key", ""},
      {"openai", "Key works", "authorization", "Bearer "},
      {"fal", "Key works", "authorization", "Key "},
      {"unsplash", "Key works", "authorization", "Client-ID "},
      {"pexels", "Key works", "authorization", ""},
      {"brandfetch", "Key works", "authorization", "Bearer "},
  };
  for (const auto& c : cases) {
    // For fal the key is "good-fal-key-9f8e": it goes in with blanks and a newline around it, is
    // stored bare, and reaches the service as "Key good-fal-key-9f8e".
    std::string key = "good-" + c.id + "-key-9f8e";
    EXPECT_EQ(connect(c.id, "  " + key + "\n"), c.label) << c.id;
    EXPECT_EQ(secret(c.id), key) << c.id;  // trimmed, in the keyring
    EXPECT_EQ(settings_["integration." + c.id], c.label);
    auto last = fake_->log().back();
    EXPECT_EQ(last["method"], "GET");
    EXPECT_EQ(last["headers"][c.header], c.value_prefix + key) << c.id;
  }
  auto status = core::block_on(integrations_status(settings_));
  ASSERT_EQ(status.size(), 11u);
  EXPECT_EQ(status[0]["provider"]["id"], "github");
  EXPECT_EQ(status[0]["connected"], false);
  // Row 0 is github, which has no case here, so row i belongs to cases[i - 1]; row 4 is slack,
  // cases[3].
  for (size_t i = 1; i < status.size(); ++i) {
    EXPECT_EQ(status[i]["provider"]["id"], cases[i - 1].id);
    EXPECT_EQ(status[i]["connected"], true);
    EXPECT_EQ(status[i]["account"], cases[i - 1].label);
    EXPECT_EQ(status[i]["extra"], nullptr);
  }
  // Each key ends in this suffix, so one search of the whole dump covers all ten.
  EXPECT_EQ(status.dump().find("-key-9f8e"), std::string::npos);  // never a secret
  // A starts-with check: it pins "provider" as the first member of a row and "id" as the first
  // member within it.
  EXPECT_EQ(json::compact(status[1]).rfind(R"({"provider":{"id":"vercel")", 0), 0u);

  // Without any settings a stored secret shows "Connected".
  status = core::block_on(integrations_status(Json()));
  EXPECT_EQ(status[4]["account"], "Connected");
}

TEST_F(Integrations, RejectedKeysStoreNothing) {
  // Each rule answers once, in order, so the three slack cases see different replies: a refusal
  // without a reason, an HTTP 500 with a body that isn't JSON, and then the fake's own answer,
  // which names invalid_auth.
  fake_->script(Json::parse(R"([
    {"path": "/slack/api/auth.test", "times": 1, "json": {"ok": false}},
    {"path": "/slack/api/auth.test", "times": 1, "status": 500, "body": "<html>down</html>"}
  ])"));
  struct Case {
    std::string id, secret, expected;
  };
  // The last two differ by case: "GitHub" is no id in the table, while "github" is one but can't
  // be connected with a pasted key. Each has its own message.
  std::vector<Case> cases = {
      {"slack", "bad", "Slack says: invalid token"},
      {"slack", "bad", "Slack rejected the key (HTTP 500)"},
      {"slack", "bad", "Slack says: invalid_auth"},
      {"openai", "bad", "OpenAI rejected the key (HTTP 401)"},
      {"pexels", "bad", "Pexels rejected the key (HTTP 403)"},
      {"GitHub", "good-x", "unknown service"},
      {"github", "good-x", "unknown provider github"},
  };
  for (const auto& c : cases) {
    // An extra value is passed along so that the null check after the loop also proves it isn't
    // saved ahead of an accepted key.
    EXPECT_EQ(failure([&] { return integration_connect(c.id, c.secret, "extra", put()); }),
              c.expected);
    EXPECT_EQ(secret(c.id), std::nullopt);
  }
  EXPECT_TRUE(settings_.is_null());
}

TEST_F(Integrations, ExtraValuesAndDisconnect) {
  EXPECT_EQ(connect("miro", "good-miro", "  board-1 \t"), "Mira");
  EXPECT_EQ(settings_["integration.miro.extra"], "board-1");
  // A blank extra and a missing one both leave the stored value alone.
  connect("miro", "good-miro", "   ");
  connect("miro", "good-miro");
  EXPECT_EQ(settings_["integration.miro.extra"], "board-1");

  // Disconnecting removes the key and sets the label to null, but keeps the extra value.
  core::block_on(integration_disconnect("miro", put()));
  EXPECT_EQ(secret("miro"), std::nullopt);
  EXPECT_TRUE(settings_["integration.miro"].is_null());
  EXPECT_EQ(settings_["integration.miro.extra"], "board-1");

  core::block_on(integration_disconnect("not-a-provider", put()));
  // Uses contains() because operator[] would insert a null for a missing key and so couldn't tell
  // it from a null that was written. An unknown id is no error here.
  EXPECT_TRUE(settings_.contains("integration.not-a-provider"));
  // Unlike connecting, setting the extra directly lets a blank value overwrite the old one with
  // "". The id isn't checked against the table either, as "anything" shows.
  integration_extra("slack", "  ", put());
  EXPECT_EQ(settings_["integration.slack.extra"], "");
  integration_extra("anything", " C123 ", put());
  EXPECT_EQ(settings_["integration.anything.extra"], "C123");

  auto status = core::block_on(integrations_status(settings_));
  // Row 3 is miro. Its extra value is still reported although the key is gone.
  EXPECT_EQ(status[3]["connected"], false);
  EXPECT_EQ(status[3]["extra"], "board-1");
}

// Lists the temporary files whose names carry this process's id, such as "morvane-gh-4242-…" for
// pid 4242, so files of other running processes don't count.
std::vector<std::string> body_files() {
  std::vector<std::string> out;
  std::string prefix = "morvane-gh-" + std::to_string(::getpid()) + "-";
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

TEST_F(Integrations, GithubRequestsJudgeTheAnswer) {
  // With no stored key the request fails before anything is sent, which the empty log below
  // confirms; github_user turns the same state into nullopt instead of an error.
  EXPECT_EQ(failure([] { return github_request("GET", "/user"); }),
            "connect GitHub in Settings → Integrations first");
  EXPECT_EQ(core::block_on(github_user()), std::nullopt);
  EXPECT_TRUE(fake_->log().empty());

  core::block_on(set_secret("github", "good-gh"));
  fake_->script(Json::parse(R"([
    {"method": "PATCH", "path": "/github-api/repos/a/b", "status": 204},
    {"path": "/github-api/repos/a/missing", "status": 404, "json": {"message": "Not Found"}},
    {"method": "POST", "path": "/github-api/bad", "status": 502, "body": "<html>bad gateway</html>"},
    {"path": "/github-api/gone", "status": 401, "json": {"message": "whatever"}}
  ])"));
  // A 204 has no body to parse and comes back as a null Json.
  auto none = core::block_on(github_request("PATCH", "/repos/a/b", Json::parse(R"({"name": "c d"})")));
  EXPECT_TRUE(none.is_null());
  auto log = fake_->log();
  EXPECT_EQ(log.back()["body"], R"({"name":"c d"})");
  EXPECT_EQ(log.back()["headers"]["accept"], "application/vnd.github+json");
  EXPECT_EQ(log.back()["headers"]["user-agent"], "Morvane");
  EXPECT_EQ(log.back()["headers"]["x-github-api-version"], "2022-11-28");
  EXPECT_EQ(log.back()["headers"]["authorization"], "Bearer good-gh");
  EXPECT_EQ(log.back()["headers"]["content-type"], "application/json");

  EXPECT_EQ(failure([] { return github_request("GET", "/repos/a/missing"); }), "GitHub: Not Found (404)");
  EXPECT_FALSE(fake_->log().back()["headers"].contains("content-type"));  // no body, no type
  // The body isn't JSON, so there is no message to quote and a general text with the status takes
  // its place. A 401, tested next, has a fixed text that ignores the message sent.
  EXPECT_EQ(failure([] { return github_request("POST", "/bad", Json::object()); }),
            "GitHub: request failed (502)");
  EXPECT_EQ(failure([] { return github_request("GET", "/gone"); }),
            "GitHub sign-in has expired or was revoked; connect GitHub again");
  // A 401 doesn't delete the token; it stays until it is replaced or disconnected.
  EXPECT_EQ(secret("github"), "good-gh");
  // Checked after a PATCH that succeeded and a POST that failed, both with a body, so neither
  // outcome may leave a file behind.
  EXPECT_TRUE(body_files().empty());

  EXPECT_EQ(core::block_on(github_user()), "octocat");
  core::block_on(set_secret("github", "rejected"));
  EXPECT_EQ(core::block_on(github_user()), std::nullopt);
  auto status = core::block_on(integrations_status(Json()));
  // For GitHub a stored key isn't enough to count as connected: the token is present but turned
  // away, so the row says false.
  EXPECT_EQ(status[0]["connected"], false);
  EXPECT_EQ(secret("github"), "rejected");
}

// The length of one "second" of the sign-in protocol in these tests. An interval of 1 waits 40 ms,
// and expires_in 900 gives 36 s.
constexpr std::chrono::milliseconds kUnit(40);

TEST_F(Integrations, DeviceSignInWithSlowDown) {
  // The polls get pending, slow_down, pending and then the token, so there is one gap before the
  // slow_down and one well after it to compare.
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/github/login/device/code", "json":
      {"device_code": "dev-1", "user_code": "ABCD-1234", "verification_uri": "https://example.test/device",
       "interval": 1, "expires_in": 900}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "times": 1, "json": {"error": "authorization_pending"}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "times": 1, "json": {"error": "slow_down"}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "times": 1, "json": {"error": "authorization_pending"}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "json": {"access_token": "good-device-token", "token_type": "bearer"}}
  ])"));
  EXPECT_EQ(core::block_on(github_device_login(kUnit)), "octocat");
  EXPECT_EQ(secret("github"), "good-device-token");
  {
    std::lock_guard l(events_mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "github-code");
    EXPECT_EQ(json::compact(events[0].second),
              R"({"code":"ABCD-1234","url":"https://example.test/device","copied":false})");
  }
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 6u);  // code, four token polls, /user
  EXPECT_EQ(log[0]["body"], "client_id=Iv1.fakeclient0001&scope=repo+read%3Auser");
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(log[1]["body"],
            "client_id=Iv1.fakeclient0001&device_code=dev-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  // Times are in milliseconds. gap1 lies between the first two polls, before the slow_down, and
  // should be about 40. gap3 lies between the last two, when the interval has grown from 1 to 6
  // units, so about 240; the bound of 236 leaves room for rounding.
  double gap1 = log[2]["at"].get<double>() - log[1]["at"].get<double>();
  double gap3 = log[4]["at"].get<double>() - log[3]["at"].get<double>();
  // The first poll also waits one interval after the code arrives instead of going out at once.
  EXPECT_GE(log[1]["at"].get<double>() - log[0]["at"].get<double>(), kUnit.count() * 0.9);
  EXPECT_LT(gap1, kUnit.count() * 4);
  EXPECT_GE(gap3, kUnit.count() * 5.9);  // raised by five seconds for every later poll
}

TEST_F(Integrations, DeviceSignInEndings) {
  struct Case {
    Json code;
    Json token;
    std::string expected;
  };
  Json ok_code = Json::parse(R"({"device_code": "d", "user_code": "U", "interval": 0, "expires_in": 3})");
  // The endings in turn: pending until the deadline, a refusal by the user, an error with a
  // description (which wins over its code), an error with just a code, an answer with neither, and
  // a code request that doesn't return JSON.
  std::vector<Case> cases = {
      {ok_code, Json::parse(R"({"error": "authorization_pending"})"), "the GitHub code expired; try again"},
      {ok_code, Json::parse(R"({"error": "access_denied"})"), "GitHub sign-in was cancelled"},
      {ok_code, Json::parse(R"({"error": "unsupported_grant_type", "error_description": "Nope."})"),
       "GitHub sign-in failed: Nope."},
      {ok_code, Json::parse(R"({"error": "incorrect_client_credentials"})"),
       "GitHub sign-in failed: incorrect_client_credentials"},
      {ok_code, Json::parse(R"({"unexpected": true})"), "GitHub sign-in failed"},
      {Json("<html>error page</html>"), Json(), "GitHub didn't start the sign-in"},
  };
  for (const auto& c : cases) {
    // Drops the rules of the case before, which match the same two paths.
    fake_->reset();
    Json rules = Json::array();
    Json code_rule = {{"method", "POST"}, {"path", "/github/login/device/code"}};
    // A string is sent as the raw body, so the client really receives something that isn't JSON;
    // as "json" it would arrive as a valid JSON string.
    if (c.code.is_string()) code_rule["body"] = c.code;
    else code_rule["json"] = c.code;
    rules.push_back(code_rule);
    rules.push_back({{"method", "POST"}, {"path", "/github/login/oauth/access_token"}, {"json", c.token}});
    fake_->script(rules);
    EXPECT_EQ(failure([] { return github_device_login(kUnit); }), c.expected);
    EXPECT_EQ(secret("github"), std::nullopt);
  }
  // Interval 0 is raised to one unit, and no poll goes out after the deadline (3 units).
  auto log = fake_->log();
  (void) log;
  // Runs the expiring case once more on a fresh log, since the last case above ended without a
  // poll to count.
  fake_->reset();
  fake_->script(Json::array({{{"method", "POST"}, {"path", "/github/login/device/code"}, {"json", ok_code}},
                             {{"method", "POST"}, {"path", "/github/login/oauth/access_token"},
                              {"json", {{"error", "authorization_pending"}}}}}));
  failure([] { return github_device_login(kUnit); });
  log = fake_->log();
  // The log holds the code request plus the polls. With a 40 ms interval and a 120 ms deadline
  // these can fall at about 40, 80 and 120 ms, so four entries at most; a slow machine may manage
  // fewer.
  EXPECT_GE(log.size(), 2u);
  EXPECT_LE(log.size(), 4u);  // at most three polls in three units
}

TEST_F(Integrations, SignedInButTheUserCannotBeRead) {
  // user_code, verification_uri and expires_in are left out on purpose: the event below must then
  // show an empty code and the default device page, and polling must still go ahead.
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/github/login/device/code", "json": {"device_code": "d", "interval": 1}},
    {"method": "POST", "path": "/github/login/oauth/access_token", "json": {"access_token": "token-without-user"}}
  ])"));
  EXPECT_EQ(failure([] { return github_device_login(kUnit); }),
            "signed in, but couldn't read the GitHub user");
  // The token is stored before the user is read, so it remains even though the sign-in reports an
  // error.
  EXPECT_EQ(secret("github"), "token-without-user");
  std::lock_guard l(events_mu);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["code"], "");
  EXPECT_EQ(events[0].second["url"], fake_->https_base() + "/github/login/device");
}

}  // namespace
}  // namespace morvane::account
