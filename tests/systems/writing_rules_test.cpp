// The built-in writing rules as the page checker receives them: one set per built-in language
// list, avoid entries one per word, the other rules as written, and aliases that lead to a list.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "systems/voices.hpp"

using namespace morvane;

TEST(WritingRules, OneSetPerBuiltInListInTheCheckersShape) {
  Json rules = systems::writing_rules();
  ASSERT_TRUE(rules.is_object());
  EXPECT_EQ(rules.begin().key(), "byLocale");
  ASSERT_TRUE(rules["byLocale"].is_object());
  ASSERT_TRUE(rules["aliases"].is_object());
  const Json& by_locale = rules["byLocale"];

  const std::string folder = "agent/guides/writing/";
  for (std::string_view name : resources::names()) {
    if (!name.starts_with(folder) || !name.ends_with(".yaml")) continue;
    std::string code(name.substr(folder.size(), name.size() - folder.size() - 5));
    EXPECT_TRUE(by_locale.contains(code)) << code;
  }
  for (auto it = by_locale.begin(); it != by_locale.end(); ++it) {
    const Json& set = it.value();
    std::vector<std::string> keys;
    for (auto k = set.begin(); k != set.end(); ++k) keys.push_back(k.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"avoid", "rules"})) << it.key();
    for (const Json& entry : set["avoid"]) {
      EXPECT_TRUE(entry["word"].is_string() && !entry["word"].get<std::string>().empty()) << it.key();
      EXPECT_TRUE(entry["id"].is_string()) << it.key();
    }
    for (const Json& rule : set["rules"]) EXPECT_NE(rule.value("type", ""), "avoid") << it.key();
  }
  for (auto it = rules["aliases"].begin(); it != rules["aliases"].end(); ++it) {
    EXPECT_TRUE(by_locale.contains(it.value().get<std::string>())) << it.key();
    EXPECT_FALSE(by_locale.contains(it.key())) << it.key();
  }
  if (by_locale.contains("nb")) EXPECT_EQ(rules["aliases"]["nn"], "nb");

  // Every caller gets its own copy.
  rules["byLocale"] = nullptr;
  EXPECT_TRUE(systems::writing_rules()["byLocale"].is_object());
}
