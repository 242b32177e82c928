// The credential store against the real Secret Service (gnome-keyring in the test session).
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "account/credentials.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "support/keyring_lock.hpp"

namespace morvane::account {
namespace {

// Tests share one keyring whose entries outlast a test, so the fixture clears the ids used here
// before each one. The runtime is started once for the suite, because each call goes through
// block_on.
class Credentials : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::hold_keyring_lock();
    core::start_runtime(2);
  }
  void SetUp() override {
    // Clearing up front means a test starts clean even when the one before it stopped at a failed
    // ASSERT and left its entry behind.
    for (auto id : {"slack", "miro", "cred-test", "github"}) core::block_on(delete_secret(id));
  }
  static std::optional<std::string> get(const std::string& id) {
    return core::block_on(get_secret(id));
  }
};

TEST_F(Credentials, StoresReplacesAndRemovesByProviderId) {
  EXPECT_EQ(get("cred-test"), std::nullopt);
  // The blanks and the newline must come back as given; trimming is the job of
  // integration_connect, not of the store.
  core::block_on(set_secret("cred-test", "  first key with blanks \n"));
  EXPECT_EQ(get("cred-test"), "  first key with blanks \n");
  core::block_on(set_secret("cred-test", "second"));
  EXPECT_EQ(get("cred-test"), "second");
  EXPECT_EQ(get("slack"), std::nullopt);  // entries are per provider id
  core::block_on(delete_secret("cred-test"));
  EXPECT_EQ(get("cred-test"), std::nullopt);
  core::block_on(delete_secret("cred-test"));  // nothing to remove is fine
}

TEST_F(Credentials, AnEmptySecretReadsAsNothing) {
  core::block_on(set_secret("slack", ""));
  EXPECT_EQ(get("slack"), std::nullopt);
}

TEST_F(Credentials, EntriesAreTheServiceMorvaneWithTheProviderAsAccount) {
  core::block_on(set_secret("miro", "tok-123"));
  // Another Secret Service client finds the entry by the two attributes.
  GError* error = nullptr;
  // No destroy functions are set, so the unref below frees the table but leaves the string
  // literals alone.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "Morvane");
  g_hash_table_insert(attrs, (gpointer) "account", (gpointer) "miro");
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  // SECRET_SEARCH_ALL matters for the count: without it the search returns at most one match, and
  // a duplicate entry would go unnoticed. LOAD_SECRETS is what lets the value be read from the
  // item without another call.
  GList* items = secret_service_search_sync(
      service, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
      nullptr, &error);
  ASSERT_EQ(g_list_length(items), 1u);
  SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(secret_value_get_text(value), "tok-123");
  secret_value_unref(value);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(service);

  core::block_on(github_disconnect());
  EXPECT_EQ(get("miro"), "tok-123");  // only GitHub's entry goes
}

}  // namespace
}  // namespace morvane::account
