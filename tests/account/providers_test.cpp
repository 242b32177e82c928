/*
 * Pins the provider table: the order of its rows, lookup by exact id, and the JSON made from a
 * row. The order is part of the contract, since the integration tests address status rows by
 * position.
 */
#include <gtest/gtest.h>

#include "account/providers.hpp"
#include "core/json.hpp"

namespace morvane::account {
namespace {

TEST(Providers, TableOrderAndExactLookup) {
  std::vector<std::string> ids;
  for (const auto& p : provider_table()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"github", "vercel", "netlify", "miro", "slack", "gemini",
                                           "openai", "fal", "unsplash", "pexels", "brandfetch"}));
  ASSERT_NE(find_provider("slack"), nullptr);
  EXPECT_EQ(find_provider("slack")->name, "Slack");
  // Ids are neither trimmed nor case-folded, and an unknown or empty one gives a null pointer, so
  // callers must check before using the row.
  for (auto id : {"Slack", " slack", "slack ", "", "nope"}) EXPECT_EQ(find_provider(id), nullptr) << id;
}

TEST(Providers, SerialisedRows) {
  // GitHub takes no pasted key, so its label and token URL are empty strings and extra is null;
  // the members are still present.
  EXPECT_EQ(json::compact(provider_json(*find_provider("github"))),
            R"({"id":"github","name":"GitHub","group":"Code","description":"Link repos as design context and open pull requests.","secretLabel":"","tokenUrl":"","extra":null})");
  auto slack = provider_json(*find_provider("slack"));
  EXPECT_EQ(slack["secretLabel"], "Bot token (xoxb-\u2026)");
  EXPECT_EQ(slack["extra"], "Channel ID");
  for (const auto& p : provider_table()) {
    if (p.id == "github") continue;
    EXPECT_EQ(p.token_url.rfind("https://", 0), 0u) << p.id;
  }
  EXPECT_EQ(find_provider("netlify")->token_url.find("/user/applications#personal-access-tokens") !=
                std::string::npos,
            true);
}

}  // namespace
}  // namespace morvane::account
