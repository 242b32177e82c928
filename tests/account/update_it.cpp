// The update check against a loopback fake of the update server, and the signature check and
// replacement of the installation with packages signed by the real minisign.
#include <gtest/gtest.h>

#include <mutex>

#include "core/event_bus.hpp"
#include "update/update.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/support.hpp"

namespace morvane::update {
namespace {

namespace fs = std::filesystem;

// Guards `update_events`: the emitter set in `SetUpTestSuite` appends to the list while tests copy
// and clear it, so every access takes this lock.
std::mutex update_events_mu;
std::vector<std::pair<std::string, Json>> update_events;

struct Keys {
  fs::path pub, sec;
  std::string key_line;
};

// `-W` creates the key pair without a password, so neither this call nor a later signing waits for
// input.
Keys make_keys(const fs::path& dir, const std::string& name) {
  Keys k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  auto r = test::run_program({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto text = files::read_file(k.pub).value_or("");
  auto nl = text.find('\n');
  // The public key file starts with a comment line and the key follows on the second. Its line
  // break is stripped below because the key is passed on as a bare string.
  k.key_line = text.substr(nl + 1);
  while (!k.key_line.empty() && (k.key_line.back() == '\n' || k.key_line.back() == '\r'))
    k.key_line.pop_back();
  return k;
}

// Minisign writes the signature beside the file as `.minisig`. Signing the same file again
// overwrites it, so the text is returned at once and callers keep that instead of the path.
std::string sign(const Keys& k, const fs::path& file, bool legacy = false,
                 const std::string& comment = "release 9.9.9") {
  std::vector<std::string> argv = {"minisign", "-S", "-s", k.sec.string(), "-m", file.string(), "-t", comment};
  if (legacy) argv.push_back("-l");
  auto r = test::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return files::read_file(file.string() + ".minisig").value_or("");
}

class Updates : public ::testing::Test {
 protected:
  // Runs once for the suite: the key pair, the fake server and the emitter are shared by all its
  // tests, and the program is told to check against this key.
  static void SetUpTestSuite() {
    core::start_runtime(2);
    dir_ = &morvane::test::lasting_temp_dir("morvane-update-test-");
    keys_ = new Keys(make_keys(dir_->path(), "release"));
    fake_ = new test::FakeServices();
    test::use_fake_endpoints(*fake_, {{"update_public_key", keys_->key_line}});
    events::set_window_emitter([](const std::string& name, const Json& payload) {
      std::lock_guard l(update_events_mu);
      update_events.emplace_back(name, payload);
    });
  }
  void SetUp() override {
    fake_->reset();
    // Called only for its effect: taking the pending update removes it, so a finding of one test
    // does not reach the next.
    take_pending_update();
    std::lock_guard l(update_events_mu);
    update_events.clear();
  }
  // Returns a copy, so a test can look at the events without holding the lock.
  static std::vector<std::pair<std::string, Json>> seen() {
    std::lock_guard l(update_events_mu);
    return update_events;
  }
  // Gives the text of the error a check ends with. A check that succeeds marks the test as failed
  // and yields an empty string.
  static std::string failure(bool announce) {
    try {
      core::block_on(check_for_update(announce));
    } catch (const Error& e) {
      return error_text(e);
    }
    ADD_FAILURE() << "the check did not fail";
    return {};
  }
  static void manifest(const Json& rule) { fake_->script(Json::array({rule})); }

  static files::TempDir* dir_;
  static Keys* keys_;
  static test::FakeServices* fake_;
};
files::TempDir* Updates::dir_ = nullptr;
Keys* Updates::keys_ = nullptr;
test::FakeServices* Updates::fake_ = nullptr;

const std::string kManifestPath = "/update/morvane/linux-x86_64.json";

TEST_F(Updates, ANewerVersionIsFoundAndKeptPending) {
  manifest({{"path", kManifestPath},
            {"json", {{"version", "0.4.0"}, {"notes", "Faster canvas"}, {"pub_date", "2026-12-01T00:00:00Z"},
                      {"platforms", {{"linux-x86_64", {{"url", "https://x.test/m"}, {"signature", "s"}}}}}}}});
  auto payload = core::block_on(check_for_update(false));
  // The payload carries just these three fields; the publication date and the download address are
  // not passed on.
  EXPECT_EQ(json::compact(payload), R"({"version":"0.4.0","notes":"Faster canvas","current":")" MORVANE_VERSION R"("})");
  auto ev = seen();
  ASSERT_EQ(ev.size(), 1u);  // a found update is announced even when not asked to
  EXPECT_EQ(ev[0].first, "update");
  auto log = fake_->log();
  EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
  auto pending = take_pending_update();
  ASSERT_TRUE(pending);
  // The address comes from the `linux-x86_64` entry under `platforms`. The other tests use a flat
  // manifest with `url` at the top level, so both forms are covered.
  EXPECT_EQ(pending->url, "https://x.test/m");
}

TEST_F(Updates, NothingNewerMeansNone) {
  struct Case {
    Json rule;
  };
  // None of these may count as newer, while the test above needs 0.4.0 to be newer. Together they
  // hold only for a `MORVANE_VERSION` from 0.3.9 up to, but not including, 0.4.0.
  std::vector<Json> rules = {
      {{"path", kManifestPath}, {"status", 204}},
      {{"path", kManifestPath}, {"json", {{"version", "0.3.9"}, {"url", "u"}, {"signature", "s"}}}},
      {{"path", kManifestPath}, {"json", {{"version", "0.3.9-beta.1"}, {"url", "u"}, {"signature", "s"}}}},
      {{"path", kManifestPath}, {"json", {{"version", "0.2.99"}, {"url", "u"}, {"signature", "s"}}}},
  };
  for (auto& rule : rules) {
    fake_->reset();
    // `times` limits this rule to one answer, so the first check finds 1.0.0 and the second one
    // meets the rule under test.
    manifest({{"path", kManifestPath},
              {"times", 1},
              {"json", {{"version", "1.0.0"}, {"url", "u"}, {"signature", "s"}}}});
    core::block_on(check_for_update(false));  // an earlier finding
    fake_->script(Json::array({rule}));
    {
      // The first check has announced 1.0.0; that event must not be counted for the second one.
      std::lock_guard l(update_events_mu);
      update_events.clear();
    }
    EXPECT_EQ(json::compact(core::block_on(check_for_update(false))), R"({"none":true,"current":")" MORVANE_VERSION R"("})");
    EXPECT_TRUE(seen().empty());
    // An answer of "nothing newer" also discards the 1.0.0 that was pending from the check before.
    EXPECT_FALSE(take_pending_update().has_value()) << rule.dump();
  }
  // The last rule has no `times` and still answers. With announcing on, even a result without an
  // update sends an event.
  EXPECT_EQ(json::compact(core::block_on(check_for_update(true))), R"({"none":true,"current":")" MORVANE_VERSION R"("})");
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(Updates, FailuresAreReportedAndKeepThePendingUpdate) {
  manifest({{"path", kManifestPath},
            {"times", 1},
            {"json", {{"version", "2.0.0"}, {"url", "u"}, {"signature", "s"}}}});
  core::block_on(check_for_update(false));
  manifest({{"path", kManifestPath}, {"status", 404}, {"body", "nope"}});
  {
    std::lock_guard l(update_events_mu);
    update_events.clear();
  }
  std::string text = failure(true);
  EXPECT_EQ(text, "couldn't reach the update server: Could not fetch a valid release JSON from the remote");
  auto ev = seen();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(json::compact(ev[0].second), R"({"error":")" + text + R"(","current":")" MORVANE_VERSION R"("})");
  fake_->reset();
  manifest({{"path", kManifestPath}, {"body", "{\"version\": \"not semver\"}"}});
  // `rfind` with position 0 tests for a prefix, so the rest of the message, the parser's own
  // wording, is left open.
  EXPECT_EQ(failure(false).rfind("couldn't reach the update server: invalid version", 0), 0u);
  EXPECT_EQ(seen().size(), 1u);  // nothing more announced with announce off
  // Unlike a "nothing newer" answer, neither failure has dropped the earlier finding.
  EXPECT_EQ(take_pending_update()->version, "2.0.0");
}

TEST_F(Updates, VersionOrder) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // Numbers compare as numbers (10 is above 9, also inside a pre-release), a pre-release is below
  // its release, a longer pre-release is above its own prefix, and a numeric part is below a word.
  for (const auto& c : std::vector<Case>{{"1.0.0", "0.9.9", 1},
                                         {"0.3.10", "0.3.9", 1},
                                         {"1.0.0-alpha", "1.0.0", -1},
                                         {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
                                         {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                         {"1.0.0-1", "1.0.0-alpha", -1},
                                         {"1.2.3", "1.2.3", 0}}) {
    int r = compare_versions(c.a, c.b);
    // Only the sign of the result is relied on: a result of 5 becomes 1 - 0 = 1, and -5 becomes 0
    // - 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // A version with two parts is refused, not filled up with a zero.
  EXPECT_THROW(compare_versions("1.2", "1.2.3"), Error);
}

TEST_F(Updates, OnlyAPackageSignedWithTheKeyIsInstalled) {
  auto dir = dir_->path();
  auto package = dir / "morvane-new";
  files::write_file_atomic(package, "#!/bin/sh\necho new version\n");
  std::string body = files::read_file(package).value();
  std::string prehashed = sign(*keys_, package);
  std::string legacy = sign(*keys_, package, true);
  EXPECT_NO_THROW(verify_minisign(body, prehashed, keys_->key_line));
  EXPECT_NO_THROW(verify_minisign(body, legacy, keys_->key_line));
  // The signature is also accepted as base64 of the whole signature file.
  EXPECT_NO_THROW(verify_minisign(body, text::base64_encode(prehashed), keys_->key_line));

  Keys other = make_keys(dir, "other");
  std::string by_other = sign(other, package);
  std::string bad_comment = prehashed;
  // Both texts are 13 characters long, so only the trusted comment changes. The signature over the
  // package still fits, which leaves the separate signature over the comment to catch it.
  bad_comment.replace(bad_comment.find("release 9.9.9"), 13, "release 6.6.6");
  struct Case {
    std::string package, signature, expected;
  };
  std::vector<Case> cases = {
      {body + "tampered", prehashed, "the update's signature does not match the package"},
      {body + "tampered", legacy, "the update's signature does not match the package"},
      {body, by_other, "the update was signed with another key"},
      {body, bad_comment, "the update signature's trusted comment does not match"},
      {body, "", "the update's signature is not a minisign signature"},
  };
  auto exe = dir / "installed";
  files::write_file_atomic(exe, "old executable bytes", 0755);
  // `verify_minisign` has to throw before `replace_executable` is reached. If it let a case
  // through, the file would change and the comparison after the `catch` would fail as well.
  for (const auto& c : cases) {
    try {
      verify_minisign(c.package, c.signature, keys_->key_line);
      replace_executable(exe, c.package);
      ADD_FAILURE() << c.expected;
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), c.expected);
    }
    EXPECT_EQ(files::read_file(exe), "old executable bytes");
  }
  verify_minisign(body, prehashed, keys_->key_line);
  replace_executable(exe, body);
  EXPECT_EQ(files::read_file(exe), body);
  // The new file must be executable like the old one, or the program could not be started again.
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // No working file with `.update-` in its name may remain in the folder after the replacement.
  for (auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos);
}

}  // namespace
}  // namespace morvane::update
