// Writing rules compiled per locale, the page checker's project rules, and voice copies that go
// stale when their source changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <functional>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;
namespace fs = std::filesystem;

namespace {

// Stands for a whole project; the copy tests use one as the source and one as the target. put
// replaces a file that is already there, which lets a test change voice.yaml between checks.
struct RulesFolder {
  files::TempDir dir{"voice-rules-"};
  const fs::path& path() const { return dir.path(); }
  void put(const std::string& relative, std::string_view text) const {
    fs::path p = dir.path() / relative;
    fs::create_directories(p.parent_path());
    files::write_file_atomic(p, text);
  }
};

Json yaml(const char* text) { return parse_yaml(text); }

// A pattern covers its own tag and longer tags that go on with a hyphen, whatever the case. So de
// covers de-AT, but de-AT doesn't cover de, and dex fails because an x follows de where a hyphen
// would have to. An empty pattern covers "-x" by the same rule.
TEST(WritingRules, LocaleMatches) {
  struct Case {
    const char* pattern;
    const char* locale;
    bool covers;
  } cases[] = {{"de", "de", true},     {"de", "DE", true},    {"de", "de-AT", true},
               {"DE", "de-at", true},  {"de-AT", "de", false}, {"de", "dex", false},
               {"en-GB", "EN-gb", true}, {"", "-x", true},     {"de", "", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(locale_matches(c.pattern, c.locale), c.covers) << c.pattern << " / " << c.locale;
  }
}

TEST(WritingRules, AvoidEntriesAndOtherRules) {
  // The escaped bytes are an arrow: the text before it is the word, the text after it the
  // replacement. An entry without an arrow takes the rule's own use, so leverage gets "work with",
  // while "synergy" followed by a bare arrow gets an empty one. A match that is a plain string
  // counts as a list of one.
  Json rules = yaml(
      "- id: ai-plain\n  type: avoid\n  match: ['utilize \xe2\x86\x92 use', 'please note \xe2\x86\x92 (drop it)', 'leverage', 'synergy \xe2\x86\x92']\n"
      "  use: work with\n  severity: error\n  message: Say {match} plainly.\n  why: People skim.\n"
      "  brief: Plain words\n  applies_to: heading\n  locales: [en]\n"
      "- type: avoid\n  match: one word\n  severity: ''\n"
      "- id: 7\n  type: avoid\n  match: [x]\n  message: 5\n"
      "- id: length\n  type: length\n  max_words: 6\n  applies_to: pattern:button\n  bad: [a]\n"
      "- just text\n"
      "- id: de-only\n  type: avoid\n  match: [nutzen]\n  locales: [de]\n"
      "- id: nowhere\n  type: pattern\n  pattern: 'x'\n  locales: []\n");
  // The list [en] covers en-GB, so the first rule applies. The rule for de does not, and the one
  // with an empty locales list applies nowhere.
  Json set = build_rule_set("en-GB", Json(), rules);
  // The first rule's four matches become four entries that share its message and severity. A
  // message that isn't a string turns into empty text, and a missing severity becomes "warning"
  // while an empty one is kept. Items that aren't avoid rules, even the plain string, pass into
  // rules as they are.
  Json expected = *json::parse(R"j({
    "avoid": [
      {"id": "ai-plain", "word": "utilize", "use": "use", "message": "Say {match} plainly.", "why": "People skim.", "severity": "error", "applies_to": "heading"},
      {"id": "ai-plain", "word": "please note", "use": "(drop it)", "message": "Say {match} plainly.", "why": "People skim.", "severity": "error", "applies_to": "heading"},
      {"id": "ai-plain", "word": "leverage", "use": "work with", "message": "Say {match} plainly.", "why": "People skim.", "severity": "error", "applies_to": "heading"},
      {"id": "ai-plain", "word": "synergy", "use": "", "message": "Say {match} plainly.", "why": "People skim.", "severity": "error", "applies_to": "heading"},
      {"id": null, "word": "one word", "use": "", "message": "", "why": "", "severity": "", "applies_to": null},
      {"id": 7, "word": "x", "use": "", "message": "", "why": "", "severity": "warning", "applies_to": null}
    ],
    "terms": [],
    "rules": [
      {"id": "length", "type": "length", "max_words": 6, "applies_to": "pattern:button", "bad": ["a"]},
      "just text"
    ]
  })j");
  EXPECT_EQ(json::pretty(set), json::pretty(expected));
  // Limited to English: gone for German, which gets its own rule instead.
  Json de = build_rule_set("de", Json(), rules);
  // The four English entries are gone, which leaves "one word", "x" and the German rule's "nutzen"
  // at index 2.
  ASSERT_EQ(de["avoid"].size(), 3u);
  EXPECT_EQ(de["avoid"][2]["word"], "nutzen");
  // A map instead of a list gives nothing.
  EXPECT_EQ(json::compact(build_rule_set("en", Json(), yaml("a:\n  type: avoid\n"))),
            R"({"avoid":[],"terms":[],"rules":[]})");
}

TEST(WritingRules, Terms) {
  // Notes in brackets are cut from forbidden words and whatever is then empty is dropped, so
  // "Space (for short)" becomes "Space" and " (only a note)" vanishes. Only a real true counts as
  // dnt: the string 'yes' leaves an ordinary term, whose top-level preferred is passed over for
  // the one under de.
  Json terms = yaml(
      "- id: workspace\n  de: {preferred: Arbeitsbereich, forbidden: [Workspace, '', ' (only a note)', 'Space (for short)']}\n"
      "- id: regional\n  de-CH: {preferred: Velo}\n  de: {preferred: Fahrrad}\n"
      "- id: brand\n  dnt: true\n  preferred: AcmeStudio\n  forbidden: [Acme Studio, acmestudio]\n"
      "- id: fake\n  dnt: 'yes'\n  preferred: ignored\n  de: {preferred: Echt}\n"
      "- id: english-only\n  en: {preferred: English}\n"
      "- id: no-preferred\n  de: {forbidden: [x]}\n");
  // Keys are matched the way locale_matches does it, so de also serves de-CH. A term with no entry
  // for the locale, or with no preferred word, is left out.
  Json set = build_rule_set("de-CH", terms, Json());
  EXPECT_EQ(json::compact(set["terms"]),
            R"([{"preferred":"Arbeitsbereich","forbidden":["Workspace","Space"],"dnt":false},)"
            R"({"preferred":"Velo","forbidden":[],"dnt":false},)"
            R"({"preferred":"AcmeStudio","forbidden":["Acme Studio","acmestudio"],"dnt":true},)"
            R"({"preferred":"Echt","forbidden":[],"dnt":false}])");
  // The key de-CH doesn't cover plain de, so the same term now gives the general word.
  EXPECT_EQ(build_rule_set("de", terms, Json())["terms"][1]["preferred"], "Fahrrad");
  EXPECT_EQ(build_rule_set("fr", terms, Json())["terms"].size(), 1u);  // only the brand
}

TEST(CheckRules, StylesheetFontsAndColours) {
  RulesFolder p;
  // With neither a stylesheet nor a voice there is no value at all, not an object with empty
  // lists.
  EXPECT_FALSE(check_rules(p.path()));
  // The first family of each --font- line is taken without its quotes, and a repeat is listed
  // once. The var() alias is skipped, and so is --font-late, which doesn't start its line. Colours
  // count only on lines of custom properties, so #999999 is missing. Those with 3, 6 or 8 digits
  // are kept, while #abcd and the ten-digit one are not. Upper and lower case count as different
  // colours.
  p.put("design-system/styles.css",
        "--font-body: \"Inter\", sans-serif;\n  --font-display: 'Fraunces', serif;\n"
        "--font-alias: var(--font-body);\n--font-mono: ui-monospace, monospace;\n--font-again: Inter;\n"
        "  --color-a: #ABCDEF; --color-b: #abcdef;\n--c: #abc #abcd #12345678 #1234567890 #fff;\n"
        "color: #999999;\n.x { --font-late: Late; }\n");
  auto r = check_rules(p.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(json::compact(*r),
            R"({"fonts":["Inter","Fraunces","ui-monospace"],"colors":["#ABCDEF","#abcdef","#abc","#12345678","#fff"],"voice":null})");
  // tokens.css comes first, and an empty one ends the search.
  p.put("design-system/tokens.css", "");
  // The fonts in styles.css are still there but are no longer read. The result is an object with
  // empty lists, unlike the missing value for a project without a sheet.
  EXPECT_EQ(json::compact(*check_rules(p.path())), R"({"fonts":[],"colors":[],"voice":null})");
}

TEST(CheckRules, VoiceFolderRules) {
  RulesFolder p;
  // No source_locale is given, so the source falls back to en, which then gets an entry of its own
  // in front of the listed da and de.
  p.put("voice/voice.yaml",
        "locales: [da, de]\nfallback: {default: [en]}\nreadability: {da: {measure: lix, max: 40}}\n"
        "writing: {off: [ai-dashes, ai-run-up]}\n");
  p.put("voice/rules.yaml", "- id: x\n  type: avoid\n  match: [foo]\n  locales: [de]\n");
  // This guide must have no effect, since a voice folder comes before a plain guide.
  p.put("VOICE.md", "## Word list\n- avoid: ignored\n");
  auto r = check_rules(p.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 1u);  // no stylesheet: the voice alone
  const Json& v = (*r)["voice"];
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "fallback", "readability", "byLocale", "writingOff"}));
  EXPECT_EQ(v["source"], "en");
  EXPECT_EQ(json::compact(v["fallback"]), R"({"default":["en"]})");
  EXPECT_EQ(json::compact(v["writingOff"]), R"(["ai-dashes","ai-run-up"])");
  std::vector<std::string> locales;
  for (auto it = v["byLocale"].begin(); it != v["byLocale"].end(); ++it) locales.push_back(it.key());
  EXPECT_EQ(locales, (std::vector<std::string>{"en", "da", "de"}));
  // The rule names only de, so its word shows up there and not under da.
  EXPECT_EQ(v["byLocale"]["de"]["avoid"][0]["word"], "foo");
  EXPECT_TRUE(v["byLocale"]["da"]["avoid"].empty());

  // The source is added in front only if the list lacks it: [da, en] keeps its order, whereas
  // voice_locales always moves the source to the front. A plain string adds nothing here, though
  // voice_locales takes it as one entry. A repeated da makes one key.
  struct Case {
    const char* yaml;
    std::vector<std::string> keys;
  } cases[] = {
      {"locales: [da, en]\n", {"da", "en"}},
      {"locales: de\n", {"en"}},
      {"source_locale: ''\nlocales: [da, da]\n", {"", "da"}},
  };
  for (const auto& c : cases) {
    p.put("voice/voice.yaml", c.yaml);
    std::vector<std::string> got;
    // The result needs a name because by refers into it; a reference into a temporary would dangle
    // in the loop.
    const Json result = *check_rules(p.path());
    const Json& by = result["voice"]["byLocale"];
    for (auto it = by.begin(); it != by.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, c.keys) << c.yaml;
  }

  // The opt-out marker removes the voice rules, also the plain guide's.
  p.put("voice/.none", "");
  // The stylesheet gives check_rules something to report, so the voice can be seen as null beside
  // the fonts.
  p.put("design-system/tokens.css", "--font-body: Inter;\n");
  EXPECT_EQ(json::compact(*check_rules(p.path())), R"({"fonts":["Inter"],"colors":[],"voice":null})");
}

// A project that follows a design system carries the system's voice in design-system/voice/ (as
// the built-in systems have it); that voice folder gives the rules, before any plain guide.
TEST(CheckRules, AFollowedSystemsVoiceFolder) {
  RulesFolder p;
  p.put("design-system/tokens.css", "--font-body: Inter;\n");
  p.put("design-system/voice/voice.yaml", "locales: [en]\n");
  p.put("design-system/voice/rules.yaml", "- id: x\n  type: avoid\n  match: [synergy]\n");
  // Each of the three sources forbids a different word, so the word found below tells which one
  // was read.
  p.put("design-system/VOICE.md", "## Word list\n- avoid: plain\n");
  p.put("VOICE.md", "## Word list\n- avoid: root\n");
  const Json r = *check_rules(p.path());
  EXPECT_EQ(json::compact(r["fonts"]), R"(["Inter"])");
  EXPECT_EQ(r["voice"]["byLocale"]["en"]["avoid"][0]["word"], "synergy");
  // A plain guide files its rules under "*", so the missing key shows that neither guide was mixed
  // in.
  EXPECT_FALSE(r["voice"]["byLocale"].contains("*"));
}

TEST(CheckRules, PlainVoiceGuide) {
  RulesFolder p;
  // Quotes and backticks around a word are stripped, and CRLF line ends are accepted. "Avoid:"
  // with a capital isn't recognised, and an item with nothing before the arrow is dropped. A term
  // of 60 letters is left out and one of 59 is kept. Under a heading that names both kinds only
  // the avoid item is taken.
  p.put("VOICE.md",
        "# Voice\r\n\r\n## Word list\r\n"
        "- avoid: \xe2\x80\x9cutilize\xe2\x80\x9d \xe2\x86\x92 `use`\r\n"
        "- avoid: \"synergy\"\r\n- Avoid: Capital\r\n- avoid: \xe2\x86\x92 nothing\r\n- not an avoid item\r\n"
        "## Terms\r\n- Morvane\r\n- \"quoted\"\r\n- " + std::string(60, 'x') + "\r\n- " + std::string(59, 'y') + "\r\n"
        "## Word list and terms\r\n- avoid: both\r\n- Term here\r\n"
        "## Other\r\n- ignored\r\n");
  auto r = check_rules(p.path());
  ASSERT_TRUE(r);
  // A plain guide names no locale, so its rules stand under "*". Its entries are also shorter than
  // those of a voice folder: no id, severity or dnt.
  Json expected = *json::parse(R"({"voice":{"byLocale":{"*":{
    "avoid":[{"word":"utilize","use":"use"},{"word":"synergy","use":""},{"word":"both","use":""}],
    "terms":[{"preferred":"Morvane","forbidden":[]},{"preferred":"quoted","forbidden":[]},
             {"preferred":"YYY","forbidden":[]}],
    "rules":[]}}}})");
  expected["voice"]["byLocale"]["*"]["terms"][2]["preferred"] = std::string(59, 'y');
  EXPECT_EQ(json::pretty(*r), json::pretty(expected));
  // design-system/VOICE.md is read first.
  p.put("design-system/VOICE.md", "## Terms\n- Ledger\n");
  EXPECT_EQ((*check_rules(p.path()))["voice"]["byLocale"]["*"]["terms"][0]["preferred"], "Ledger");
}

// Sets the last-write time of a path (a file or a folder) to `seconds` since the epoch.
void set_time(const fs::path& p, long seconds) {
  // The first value is the access time and the second the modification time, both in whole
  // seconds.
  struct utimbuf t {seconds, seconds};
  ASSERT_EQ(::utime(p.c_str(), &t), 0) << p;
}

// Gives every entry of the voice project's voice/ folder, and the folder, one old time.
void age(const fs::path& voice, long seconds) {
  // Call this after the last file is written, because adding or removing an entry sets its
  // folder's time to now. The iterator doesn't visit the top folder itself, so that is set
  // separately.
  for (const auto& e : fs::recursive_directory_iterator(voice)) set_time(e.path(), seconds);
  set_time(voice, seconds);
}

TEST(VoiceCopy, CopiesOnceAndGoesStaleWhenTheSourceChanges) {
  RulesFolder source;  // the voice project
  RulesFolder target;  // a project using it
  source.put("voice/voice.yaml", "name: Ledger\n");
  source.put("voice/VOICE.md", "Guide\n");
  source.put("voice/examples/a.md", "Example\n");
  source.put("voice/.hidden", "not copied");
  const fs::path voice = source.path() / "voice";
  age(voice, 1'000'000);
  EXPECT_EQ(newest_modification_time(voice), 1'000'000);
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(newest_modification_time(source.path() / "missing"), 0);

  target.put("voice/mine.txt", "kept");
  // Without a marker there is no copy to go stale, although voice/ already exists in the target.
  EXPECT_FALSE(voice_copy_is_stale(target.path(), source.path()));  // no copy yet
  copy_voice_into_project(target.path(), source.path());
  // The marker holds the source's newest modification time as bare digits. Later calls compare it
  // with the source to decide whether to copy again.
  EXPECT_EQ(files::read_file(target.path() / "voice" / ".copied"), "1000000");
  EXPECT_EQ(files::read_file(target.path() / "voice" / "examples" / "a.md"), "Example\n");
  // The first copy goes in beside a file that was already there, and names starting with a dot
  // stay behind in the source.
  EXPECT_EQ(files::read_file(target.path() / "voice" / "mine.txt"), "kept");
  EXPECT_FALSE(fs::exists(target.path() / "voice" / ".hidden"));
  EXPECT_FALSE(voice_copy_is_stale(target.path(), source.path()));

  // A second call reads only the marker: a file changed in the copy stays changed.
  files::write_file_atomic(target.path() / "voice" / "VOICE.md", "edited copy");
  // The marker still equals the source's stamp, so nothing is copied and the edit survives.
  copy_voice_into_project(target.path(), source.path());
  EXPECT_EQ(files::read_file(target.path() / "voice" / "VOICE.md"), "edited copy");

  // The times rise from case to case, so each change becomes the newest time in the source. Each
  // case also starts from the fresh copy the one before it left, so their order matters.
  struct Change {
    const char* name;
    std::function<void()> apply;
  } changes[] = {
      {"a file edited", [&] { set_time(voice / "VOICE.md", 1'000'100); }},
      {"a nested file edited", [&] { set_time(voice / "examples" / "a.md", 1'000'200); }},
      {"a file deleted", [&] {
         // After this removal the newest file is examples/a.md at 1000200, which is just what the
         // marker says. The deletion shows only because the folder's own time counts too.
         fs::remove(voice / "VOICE.md");
         // Removing the file has set the folder's time to the present, so a fixed value is put
         // back to keep the stamps predictable.
         set_time(voice, 1'000'300);
       }},
      {"a nested file deleted", [&] {
         fs::remove(voice / "examples" / "a.md");
         // Here the change sits on the nested folder, so the times of folders below voice/ have to
         // be counted as well.
         set_time(voice / "examples", 1'000'400);
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    // The copy has to be stale before the call and current after it, so a refresh that failed to
    // write the new stamp would be caught.
    EXPECT_TRUE(voice_copy_is_stale(target.path(), source.path()));
    copy_voice_into_project(target.path(), source.path());
    EXPECT_FALSE(voice_copy_is_stale(target.path(), source.path()));
    EXPECT_EQ(files::read_file(target.path() / "voice" / ".copied"),
              std::to_string(newest_modification_time(voice)));
  }
  // The refresh replaced the whole copy: deleted files are gone from it too.
  EXPECT_FALSE(fs::exists(target.path() / "voice" / "VOICE.md"));
  EXPECT_FALSE(fs::exists(target.path() / "voice" / "examples" / "a.md"));

  // A marker with a line break after the stamp doesn't match.
  std::string stamp = *files::read_file(target.path() / "voice" / ".copied");
  // The marker is compared as exact text, not read as a number, so one extra byte is enough to
  // bring on a new copy.
  files::write_file_atomic(target.path() / "voice" / ".copied", stamp + "\n");
  EXPECT_TRUE(voice_copy_is_stale(target.path(), source.path()));
  copy_voice_into_project(target.path(), source.path());
  EXPECT_EQ(files::read_file(target.path() / "voice" / ".copied"), stamp);

  // A marker that isn't a small regular file of its own (a link, even to the right stamp, or a
  // FIFO) doesn't count: the copy is made again, with a marker file of its own.
  const fs::path marker = target.path() / "voice" / ".copied";
  // The stamp file holds the right digits, so a reader that followed the link would take the copy
  // for current.
  files::write_file_atomic(target.path() / "stamp", stamp);
  struct Odd {
    const char* name;
    std::function<void()> place;
  } odd[] = {
      {"a link to the stamp", [&] { fs::create_symlink(target.path() / "stamp", marker); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marker.c_str(), 0644), 0); }},
  };
  for (const auto& o : odd) {
    SCOPED_TRACE(o.name);
    // The old marker has to go first, since neither a link nor a FIFO can be made at a path that
    // exists.
    fs::remove(marker);
    o.place();
    // This edit tells whether the copy was really made again: it stays if the marker was accepted
    // and turns back to Ledger if not.
    files::write_file_atomic(target.path() / "voice" / "voice.yaml", "name: Edited\n");
    EXPECT_TRUE(voice_copy_is_stale(target.path(), source.path()));
    copy_voice_into_project(target.path(), source.path());
    EXPECT_EQ(files::read_file(target.path() / "voice" / "voice.yaml"), "name: Ledger\n");
    // Reading the marker through a link would give the same digits, so the kind of file is checked
    // separately.
    EXPECT_FALSE(fs::is_symlink(marker));
    EXPECT_EQ(files::read_file(marker), stamp);
  }
  EXPECT_EQ(files::read_file(target.path() / "stamp"), stamp);
}

TEST(VoiceCopy, UnfinishedSourceChangesNothing) {
  RulesFolder source;
  RulesFolder target;
  // The source has a guide but no voice.yaml, which is what makes it unfinished.
  source.put("voice/VOICE.md", "no voice.yaml yet");
  target.put("voice/voice.yaml", "name: Old\n");
  // The stamp 5 doesn't match the source, so a copy would be due; what stops it is the unfinished
  // source.
  target.put("voice/.copied", "5");
  try {
    copy_voice_into_project(target.path(), source.path());
    ADD_FAILURE() << "an unfinished voice was copied";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "that voice has no voice.yaml yet; finish it in its project first");
  }
  // The missing voice.yaml has to be noticed before the old copy is touched. The target then keeps
  // a usable voice and its old marker.
  EXPECT_EQ(files::read_file(target.path() / "voice" / "voice.yaml"), "name: Old\n");
  EXPECT_EQ(files::read_file(target.path() / "voice" / ".copied"), "5");
}

}  // namespace
