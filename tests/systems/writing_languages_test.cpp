// The built-in per-language writing rules: the 34 language files as our YAML reader reads them
// (structure, counts per file and in all, the shared rule ids), and the compiled writing rules
// that every page check receives a copy of.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;

namespace {

// One expected row per language file. The rows are matched with writing_language_codes() by
// position, so a new language needs its row at the same place in that list, with counts that agree
// with its file.
struct Language {
  const char* code;
  const char* name;
  // Counts rules, not words: English has 1 here, though that one rule lists 22 words.
  int avoid;
  int pattern;
};

// Every language in the order of `byLocale`, with its English name and its rules by type.
const Language kLanguages[] = {
    {"ar", "Arabic", 0, 12},     {"bg", "Bulgarian", 1, 11},  {"bs", "Bosnian", 3, 10},
    {"ca", "Catalan", 3, 9},     {"cs", "Czech", 2, 10},      {"cy", "Welsh", 1, 7},
    {"da", "Danish", 1, 10},     {"de", "German", 1, 11},     {"el", "Greek", 2, 9},
    {"en", "English", 1, 7},     {"es", "Spanish", 2, 11},    {"et", "Estonian", 0, 10},
    {"fi", "Finnish", 0, 12},    {"fr", "French", 1, 13},     {"hr", "Croatian", 2, 12},
    {"hu", "Hungarian", 0, 8},   {"it", "Italian", 2, 10},    {"lt", "Lithuanian", 0, 9},
    {"lv", "Latvian", 0, 10},    {"mk", "Macedonian", 2, 9},  {"nb", "Norwegian Bokmål", 2, 11},
    {"nl", "Dutch", 1, 11},      {"pl", "Polish", 2, 10},     {"pt", "Portuguese", 2, 10},
    {"ro", "Romanian", 1, 11},   {"ru", "Russian", 2, 10},    {"sk", "Slovak", 3, 11},
    {"sr", "Serbian", 2, 11},    {"sv", "Swedish", 1, 11},    {"tl", "Tagalog", 2, 8},
    {"tr", "Turkish", 3, 9},     {"uk", "Ukrainian", 2, 11},  {"vi", "Vietnamese", 1, 10},
    {"zh", "Chinese", 0, 12},
};

// A code without a file gives an empty view instead of failing here, so callers that need the text
// check for empty themselves.
std::string_view text_of(std::string_view code) {
  auto text = resources::find("agent/guides/writing/" + std::string(code) + ".yaml");
  return text ? *text : std::string_view();
}

// Keys come out in the map's own order, so comparing the result with a vector checks the order of
// the keys as well as their names.
std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
  return out;
}

// Stricter than "an array of strings": an empty array fails, and so does one empty string among
// good ones. A rule with `bad: []` is therefore refused.
bool is_string_list(const Json& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const Json& s : v) {
    if (!s.is_string() || s.get<std::string>().empty()) return false;
  }
  return true;
}

// The keys a rule may have, in the order the files write them.
const std::vector<std::string> kAvoidKeys = {"id", "type", "match", "severity", "message", "brief", "why", "bad", "fine"};
// A name that is in neither this list nor kAvoidKeys makes in_order fail, so a new rule key has to
// be added here at the place where the files write it.
const std::vector<std::string> kPatternKeys = {"id",      "type",  "pattern", "flags", "severity",
                                               "message", "brief", "why",     "bad",   "fine"};
// Shared by both key lists. `flags` is still refused on an avoid rule, because kAvoidKeys doesn't
// name it and in_order then never gets past it.
const std::set<std::string> kOptional = {"flags", "brief", "why"};

// Whether the keys are those of `allowed` in that order, the optional ones possibly missing.
bool in_order(const std::vector<std::string>& keys, const std::vector<std::string>& allowed) {
  // Index of the first key not yet matched. For id, type, pattern, severity and so on, it stands
  // at 3 when `flags` is wanted; `flags` is optional, so it stays at 3 and `severity` matches
  // next.
  std::size_t at = 0;
  for (const auto& want : allowed) {
    if (at < keys.size() && keys[at] == want) {
      ++at;
    } else if (!kOptional.count(want)) {
      return false;
    }
  }
  // An unknown, repeated or misplaced key is never stepped over, so the index stops short of the
  // end. Nine good avoid keys plus one extra give 9 against 10, which is false.
  return at == keys.size();
}

TEST(WritingLanguages, EveryFileReadsAsItsLanguage) {
  // Has to be an ASSERT: the loop indexes writing_language_codes() by row number and would read
  // past the end of a shorter list.
  ASSERT_EQ(writing_language_codes().size(), std::size(kLanguages));
  for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
    const Language& lang = kLanguages[i];
    SCOPED_TRACE(lang.code);
    EXPECT_EQ(writing_language_codes()[i], lang.code);
    std::string_view text = text_of(lang.code);
    ASSERT_FALSE(text.empty());

    // The header: five to eight comment lines, the first naming the language.
    std::vector<std::string> header;
    // `at` always stands at the start of a line, so the header ends at the first line that doesn't
    // begin with '#', a blank line included.
    for (std::size_t at = 0; at < text.size() && text[at] == '#';) {
      // Without a last line feed this is npos; substr then takes the rest of the text, and `at`
      // moves to the end, which stops the loop.
      std::size_t end = text.find('\n', at);
      std::string line(text.substr(at, end - at));
      // A file saved with carriage returns must give the same header text, or the exact comparison
      // of the first line would fail.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      header.push_back(line);
      at = end == std::string_view::npos ? text.size() : end + 1;
    }
    // Only the header comment uses the longer name; the `language` key is still compared with the
    // plain one from the table. The string_view makes this a comparison of text, not of pointers.
    std::string english = lang.code == std::string_view("tl") ? "Tagalog (Filipino)" : lang.name;
    EXPECT_GE(header.size(), 5u);
    EXPECT_LE(header.size(), 8u);
    // The size checks above only record a failure and go on, so this one guards header[0].
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header[0], "# " + english + ": phrases and constructions that read as machine-written.");

    Json file = parse_yaml(text);
    EXPECT_EQ(keys_of(file), (std::vector<std::string>{"language", "code", "notes", "rules"}));
    EXPECT_EQ(file.value("language", ""), lang.name);
    EXPECT_EQ(file.value("code", ""), lang.code);
    ASSERT_TRUE(is_string_list(file["notes"]));
    EXPECT_GE(file["notes"].size(), 4u);
    EXPECT_LE(file["notes"].size(), 7u);

    const Json& rules = file["rules"];
    ASSERT_TRUE(rules.is_array());
    int avoid = 0, pattern = 0;
    // Made anew for each file: one id may occur in many files but only once in each.
    // TotalsAndSharedIds leans on this when it takes counts of rules as counts of files.
    std::set<std::string> ids;
    for (const Json& rule : rules) {
      ASSERT_TRUE(rule.is_object());
      std::string id = rule.value("id", "");
      SCOPED_TRACE(id);
      EXPECT_TRUE(id.starts_with("ai-"));
      EXPECT_TRUE(ids.insert(id).second) << "id used twice in one file";
      std::string type = rule.value("type", "");
      if (type == "avoid") {
        ++avoid;
        EXPECT_TRUE(in_order(keys_of(rule), kAvoidKeys)) << json::compact(Json(keys_of(rule)));
        EXPECT_TRUE(is_string_list(rule["match"]));
      } else {
        // Everything that isn't `avoid` lands here, so a misspelt type is counted as a pattern and
        // is caught by the type check below, not by the totals.
        ++pattern;
        EXPECT_EQ(type, "pattern");
        EXPECT_TRUE(in_order(keys_of(rule), kPatternKeys)) << json::compact(Json(keys_of(rule)));
        EXPECT_TRUE(rule["pattern"].is_string());
        if (rule.contains("flags")) {
          // Case-insensitive and multi-line matching; Unicode mode is the checker's own.
          std::string flags = rule.value("flags", "");
          // "i", "m" and "im" pass. An empty text fails, so a rule without flags has to leave the
          // key out.
          EXPECT_TRUE(!flags.empty() && flags.find_first_not_of("im") == std::string::npos) << flags;
        }
        // A line feed in a pattern is what "\\n" in double quotes turns into: never meant.
        EXPECT_EQ(rule.value("pattern", "").find('\n'), std::string::npos);
      }
      std::string severity = rule.value("severity", "");
      EXPECT_TRUE(severity == "warning" || severity == "info") << severity;
      EXPECT_TRUE(rule["message"].is_string());
      EXPECT_TRUE(is_string_list(rule["bad"]));
      EXPECT_TRUE(is_string_list(rule["fine"]));
    }
    EXPECT_EQ(avoid, lang.avoid);
    EXPECT_EQ(pattern, lang.pattern);
  }
}

TEST(WritingLanguages, TotalsAndSharedIds) {
  // One map for several kinds of count: all rules, each type, each severity, and the flags.
  // Comparing the whole map means that an unexpected type or severity fails as an extra key. The
  // numbers also have to agree with each other: 48 + 346 and 277 + 117 both give 394, and the 48
  // and 346 are the column sums of kLanguages.
  std::map<std::string, int> totals;
  std::map<std::string, std::set<std::string>> files_of;  // id -> codes
  std::map<std::string, std::map<std::string, int>> types_of;  // id -> type -> files
  for (const Language& lang : kLanguages) {
    Json file = parse_yaml(text_of(lang.code));
    for (const Json& rule : file["rules"]) {
      std::string id = rule.value("id", "");
      std::string type = rule.value("type", "");
      ++totals["rules"];
      ++totals[type];
      ++totals[rule.value("severity", "")];
      // Counts only flags that are exactly "i"; a rule with "im" isn't in this number.
      if (rule.value("flags", "") == "i") ++totals["flags i"];
      files_of[id].insert(lang.code);
      ++types_of[id][type];
    }
  }
  EXPECT_EQ(totals, (std::map<std::string, int>{{"rules", 394}, {"avoid", 48}, {"pattern", 346},
                                                {"warning", 277}, {"info", 117}, {"flags i", 269}}));
  EXPECT_EQ(files_of.size(), 87u);

  // The ids shared by four or more files: in how many, and as which type.
  struct Shared {
    const char* id;
    int avoid;
    int pattern;
  } shared[] = {
      {"ai-stock-words", 27, 7},    {"ai-not-x-but-y", 0, 34},      {"ai-in-todays", 0, 34},
      {"ai-chat-residue", 0, 34},   {"ai-run-up", 0, 33},           {"ai-closers", 0, 33},
      {"ai-isnt-about", 0, 20},     {"ai-whether-youre", 0, 18},    {"ai-calque", 10, 4},
      {"ai-english-quotes", 0, 9},  {"ai-title-case", 0, 7},        {"ai-formal-address", 0, 7},
      {"ai-quotes", 0, 6},          {"ai-more-than-just", 0, 5},    {"ai-mixed-address", 0, 5},
      {"ai-more-than-a", 0, 5},     {"ai-not-only-but-also", 0, 5}, {"ai-journey", 0, 4},
      {"ai-capitalised-dates", 0, 4},
  };
  std::set<std::string> named;
  for (const auto& s : shared) {
    named.insert(s.id);
    // operator[] adds a missing type with the count 0, so a row such as 0 and 34 needs no special
    // case for the type that never occurs.
    EXPECT_EQ(types_of[s.id]["avoid"], s.avoid) << s.id;
    EXPECT_EQ(types_of[s.id]["pattern"], s.pattern) << s.id;
  }
  // Keeps the table above complete: an id that spreads to a fourth file fails here until it gets
  // its own row.
  for (const auto& [id, codes] : files_of) {
    if (!named.count(id)) EXPECT_LE(codes.size(), 3u) << id;
  }
  // The languages whose stock words are written as patterns, their affixes being part of the word.
  std::set<std::string> stock_patterns;
  for (const Language& lang : kLanguages) {
    Json file = parse_yaml(text_of(lang.code));
    for (const Json& rule : file["rules"]) {
      if (rule["id"] == "ai-stock-words" && rule["type"] == "pattern") stock_patterns.insert(lang.code);
    }
  }
  // These seven are the rows of kLanguages with 0 avoid rules, and they are the 7 in the
  // `ai-stock-words` row. Moving a language to the other type means changing all three places, and
  // the totals.
  EXPECT_EQ(stock_patterns, (std::set<std::string>{"ar", "et", "fi", "hu", "lt", "lv", "zh"}));
}

TEST(WritingLanguages, TheTwoEnglishShapes) {
  Json file = parse_yaml(text_of("en"));
  // The first two rules are fetched by position, so reordering the English file breaks this test
  // even if no rule changes.
  const Json& stock = file["rules"][0];
  EXPECT_EQ(stock["id"], "ai-stock-words");
  EXPECT_EQ(stock["type"], "avoid");
  // BuiltValue finds the same number again as 22 separate avoid entries, since the build turns
  // each word of `match` into an entry of its own.
  EXPECT_EQ(stock["match"].size(), 22u);
  for (const char* word : {"delve", "tapestry", "seamlessly"}) {
    EXPECT_NE(std::find(stock["match"].begin(), stock["match"].end(), Json(word)), stock["match"].end()) << word;
  }
  EXPECT_EQ(stock["message"], "'{match}' is a stock phrase models overuse; say the specific thing.");
  EXPECT_TRUE(stock.contains("brief") && stock.contains("why"));
  EXPECT_EQ(stock["bad"].size(), 4u);
  EXPECT_EQ(stock["fine"].size(), 3u);

  const Json& contrast = file["rules"][1];
  EXPECT_EQ(contrast["id"], "ai-not-x-but-y");
  EXPECT_EQ(contrast["flags"], "i");
  EXPECT_EQ(contrast["severity"], "warning");
  EXPECT_TRUE(contrast.contains("brief"));
  EXPECT_EQ(contrast["bad"].size(), 3u);
  EXPECT_EQ(contrast["fine"].size(), 3u);
}

TEST(WritingRules, BuiltValue) {
  Json w = writing_rules();
  EXPECT_EQ(keys_of(w), (std::vector<std::string>{"byLocale", "aliases"}));
  // Copied into strings so that it can be compared with keys_of; the sets must come in the same
  // order as the list of codes.
  std::vector<std::string> codes(writing_language_codes().begin(), writing_language_codes().end());
  EXPECT_EQ(keys_of(w["byLocale"]), codes);
  EXPECT_EQ(json::compact(w["aliases"]),
            R"({"no":"nb","nn":"nb","fil":"tl","iw":"he","sh":"sr","cnr":"sr"})");
  EXPECT_FALSE(w["byLocale"].contains(w["aliases"]["iw"].get<std::string>()));

  const Json& en = w["byLocale"]["en"];
  EXPECT_EQ(keys_of(en), (std::vector<std::string>{"avoid", "terms", "rules"}));
  ASSERT_EQ(en["avoid"].size(), 22u);
  EXPECT_EQ(en["rules"].size(), 7u);
  const Json& first = en["avoid"][0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"id", "word", "use", "message", "why", "severity", "applies_to"}));
  EXPECT_EQ(first["id"], "ai-stock-words");
  // `use` and `applies_to` are there even when they hold nothing, one as an empty text and the
  // other as null.
  EXPECT_EQ(first["use"], "");
  EXPECT_TRUE(first["applies_to"].is_null());

  for (const Language& lang : kLanguages) {
    SCOPED_TRACE(lang.code);
    const Json& set = w["byLocale"][lang.code];
    EXPECT_TRUE(set["terms"].is_array() && set["terms"].empty());
    EXPECT_EQ(static_cast<int>(set["rules"].size()), lang.pattern);
    // Each rule as its file has it, without the examples.
    Json file = parse_yaml(text_of(lang.code));
    // Counts built rules only, while the loop runs over all rules of the file. In English, file
    // rule 0 is an avoid rule and is skipped, so file rule 1 is compared with built rule 0.
    std::size_t at = 0;
    // A copy, because the examples are erased from it before the comparison.
    for (Json rule : file["rules"]) {
      if (rule["type"] == "avoid") continue;
      ASSERT_LT(at, set["rules"].size());
      const Json& built = set["rules"][at++];
      EXPECT_FALSE(built.contains("bad") || built.contains("fine"));
      EXPECT_EQ(built.contains("brief"), rule.contains("brief"));
      EXPECT_EQ(built.contains("why"), rule.contains("why"));
      rule.erase("bad");
      rule.erase("fine");
      // With `bad` and `fine` gone, the rest must be equal, so the build may neither add a key to
      // a pattern rule nor change one.
      EXPECT_EQ(built, rule);
    }
  }
}

TEST(WritingRules, EachCallerGetsItsOwnCopyOfOneBuild) {
  // Sized before the threads start, so each thread writes to its own slot and no slot moves under
  // it.
  std::vector<Json> got(4);
  std::vector<std::thread> threads;
  for (auto& slot : got) threads.emplace_back([&slot] { slot = writing_rules(); });
  for (auto& t : threads) t.join();
  // Read after all threads are joined. The count holds for the whole process, so earlier tests
  // that asked for the rules must have shared this one build too.
  EXPECT_EQ(detail::writing_rules_builds(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);

  // Damages one caller's copy after the comparison above; a later call must still see `de` and all
  // 6 aliases, without a second build.
  got[0]["byLocale"].erase("de");
  got[0]["aliases"].clear();
  Json again = writing_rules();
  EXPECT_TRUE(again["byLocale"].contains("de"));
  EXPECT_EQ(again["aliases"].size(), 6u);
  EXPECT_EQ(detail::writing_rules_builds(), 1);
  // A fresh build is made only here, after the last look at the counter, and shows that the kept
  // value still equals what the files give.
  EXPECT_EQ(again, build_writing_rules());
}

}  // namespace
