// The voice brief, BRIEF.md and the voice section of the agent's prompt, on small fixture voices.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "systems/voices.hpp"

using namespace morvane;
using namespace morvane::systems;
namespace fs = std::filesystem;

namespace {

// Each fixture owns its own temporary folder, so voices built in one test, such as empty and
// named, can't see each other's files. The folder starts empty, and a test adds just the files its
// case needs.
struct BriefFolder {
  files::TempDir dir{"voice-brief-"};
  const fs::path& path() const { return dir.path(); }
  std::string text() const { return path().string(); }
  void put(const std::string& relative, std::string_view text) const {
    fs::path p = dir.path() / relative;
    // A nested name such as locales/de.md needs its folder before the file is written, and the
    // fixture starts without one.
    fs::create_directories(p.parent_path());
    files::write_file_atomic(p, text);
  }
};

// The caller passes the language part as base, so a de-AT brief expects locales/de.md here. The
// line ends in a newline, so it can be joined straight onto the text before it.
std::string guide_line(const BriefFolder& v, const std::string& base) {
  return "- The full guide is in `" + v.text() + "`: VOICE.md, locales/" + base +
         ".md, surfaces/ and patterns/. Read the pattern file before writing that kind of text "
         "(errors, buttons, empty states\xe2\x80\xa6).\n";
}

// An empty folder still gives a full head and guide line: the name falls back to "this brand", and
// the locale file is named although it doesn't exist. For de-AT the head keeps the region while
// the guide line drops it.
TEST(VoiceBrief, HeadAndGuideLinesAlways) {
  BriefFolder empty;
  EXPECT_EQ(render_voice_brief(empty.path(), "en"),
            "Voice brief for this brand (en):\n" + guide_line(empty, "en"));
  BriefFolder named;
  named.put("voice.yaml", "name: Ledger\n");
  EXPECT_EQ(render_voice_brief(named.path(), "de-AT"),
            "Voice brief for Ledger (de-AT):\n" + guide_line(named, "de"));
}

TEST(VoiceBrief, AFullBriefLineByLine) {
  BriefFolder v;
  v.put("voice.yaml",
        "name: Ledger\nreadability:\n  de: {measure: wiener-sachtextformel, max: 8}\n  de-AT: {measure: lix, max: x}\n");
  // A trait without a "not" is left out of the expected line, so "exact" doesn't appear there
  // while "calm" and "open" do.
  v.put("VOICE.md",
        "---\ntraits:\n  - is: calm\n    not: cold\n  - is: exact\n  - is: open\n    not: loud\n"
        "tone:\n  funny_serious: 5\n  casual_formal: 2\n  irreverent_respectful: 3\n---\nGuide.\n");
  // Each shift is added to the tone in VOICE.md and the sum is held between 1 and 5: 5 + 2 gives
  // 5, 2 - 3 gives 1, and 3 + 0.5 gives 3.5. The fourth shift has no base value in VOICE.md, and
  // no tone is expected for it.
  v.put("locales/de.md",
        "---\nlocale: de\naddress: Sie\nquotes: \xc2\xbb\xe2\x80\xa6\xc2\xab\n"
        "tone_shift: {funny_serious: 2, casual_formal: -3, irreverent_respectful: 0.5, enthusiastic_matter_of_fact: 1}\n---\n");
  std::string rules;
  // Odd numbers are warnings and even ones suggestions, so sorting by severity has to change the
  // file order. The brief holds eight rules: the two errors added below, then 1, 3, 5 and 7, then
  // 2 and 4. Rules 6 and 8 fall off the end.
  for (int i = 1; i <= 8; ++i) {
    rules += "- id: r" + std::to_string(i) + "\n  type: avoid\n  severity: " +
             (i % 2 ? "warning" : "suggestion") + "\n  message: Rule " + std::to_string(i) + "\n";
  }
  // The match list fills {match} joined by a slash, giving "foo/bar", and the reason follows in
  // brackets. It stands late in the file but leads the rules, because severity outranks file
  // order.
  rules += "- id: e1\n  type: pattern\n  severity: error\n  brief: Never {match} here\n  match: [foo, bar]\n  why: it confuses\n";
  // With no match list the placeholder becomes empty text and the spaces on both sides stay, which
  // is why the expected line has two spaces before "headings".
  rules += "- id: e2\n  type: casing\n  severity: error\n  message: Sentence case {match} headings\n";
  // The locales list is empty, not missing as in the rules above. Neither the de-AT brief nor the
  // Danish one may show this rule.
  rules += "- id: none\n  message: Never shown\n  locales: []\n";
  rules += "- id: da-only\n  severity: error\n  message: Danish only\n  locales: [da]\n";
  rules += "- id: silent\n  type: length\n";
  v.put("rules.yaml", rules);
  std::string terms;
  // Thirty terms overrun the limit of 25, so T26 to T30 must be missing from the line. They are
  // stored under de and still serve the de-AT brief. The first one also shows that a bracketed
  // note is cut from a forbidden word: "T 1 (alt)" becomes "T 1".
  for (int i = 1; i <= 30; ++i) {
    terms += "- id: t" + std::to_string(i) + "\n  de: {preferred: T" + std::to_string(i) +
             (i == 1 ? ", forbidden: [t-eins, 'T 1 (alt)']}" : ", forbidden: []}") + "\n";
  }
  v.put("terms.yaml", terms);
  v.put("examples/1.md", "---\nlocale: de\n---\nZeile eins\nZeile zwei\n");
  // The locale matches whatever its case, and an exact match goes ahead of the plain de examples,
  // so this text comes first although 1.md sorts before it.
  v.put("examples/2.md", "---\nlocale: DE-at\n---\nFür Österreich\n");
  v.put("examples/3.md", "---\nlocale: de\n---\n\n  Zeile eins\nZeile zwei  \n");  // same body
  // As a de-AT example this would rank ahead of the de ones if it were read, so its absence from
  // the expected text shows that the file is passed over.
  v.put("examples/4.MD", "---\nlocale: de-AT\n---\nupper-case extension");
  v.put("examples/5.md", "---\nlocale: de\n---\nDritte");
  // Three examples are the limit. With the repeated body dropped, 2.md, 1.md and 5.md fill it and
  // this one is left out.
  v.put("examples/6.md", "---\nlocale: de\n---\nVierte");

  std::string terms_line = "- Terms: T1 (not t-eins, T 1)";
  for (int i = 2; i <= 25; ++i) terms_line += "; T" + std::to_string(i);
  terms_line += ".\n";
  EXPECT_EQ(render_voice_brief(v.path(), "de-AT"),
            "Voice brief for Ledger (de-AT):\n"
            "- We are calm, not cold; open, not loud.\n"
            "- Tone: funny 1 \xe2\x86\x94 5 serious: 5, casual 1 \xe2\x86\x94 5 formal: 1, "
            "irreverent 1 \xe2\x86\x94 5 respectful: 3.5.\n"
            "- In this language: address the reader as \"Sie\" (as the locale guide says); quotation "
            "marks \xc2\xbb\xe2\x80\xa6\xc2\xab.\n"
            "- Rules:\n"
            "  - Never foo/bar here (it confuses)\n"
            "  - Sentence case  headings\n"
            "  - Rule 1\n"
            "  - Rule 3\n"
            "  - Rule 5\n"
            "  - Rule 7\n"
            "  - Rule 2\n"
            "  - Rule 4\n" +
                terms_line +
                "- Examples:\n"
                "  F\xc3\xbcr \xc3\x96sterreich\n"
                "  Zeile eins\n  Zeile zwei\n"
                "  Dritte\n" +
                guide_line(v, "de"));
  // The de readability entry counts for de itself; the de-AT one has no number, so none above.
  EXPECT_NE(render_voice_brief(v.path(), "de").find("; wiener-sachtextformel at most 8.\n"), std::string::npos);
  // A Danish brief sees the Danish rule and no German terms or examples.
  std::string da = render_voice_brief(v.path(), "da");
  EXPECT_NE(da.find("  - Danish only\n"), std::string::npos);
  EXPECT_EQ(da.find("- Terms:"), std::string::npos);
  EXPECT_EQ(da.find("- Examples:"), std::string::npos);
  EXPECT_EQ(da.find("Never shown"), std::string::npos);
}

// A rule with nothing but a message is still listed. The register in the locale file replaces the
// "as the locale guide says" wording used when there is none.
TEST(VoiceBrief, MatchPlaceholderWithoutMatchAndRegister) {
  BriefFolder v;
  v.put("rules.yaml", "- message: Say it {match} plainly\n");
  v.put("locales/en.md", "---\naddress: you\nregister: informal\n---\n");
  std::string brief = render_voice_brief(v.path(), "en");
  EXPECT_NE(brief.find("- In this language: address the reader as \"you\" (informal).\n"), std::string::npos);
  EXPECT_NE(brief.find("- Rules:\n  - Say it  plainly\n"), std::string::npos);
}

TEST(VoiceBrief, BriefFileForEveryLocale) {
  BriefFolder v;
  // The quotes matter: bare {brand} would be read as a YAML map, not as text. The voice lists just
  // de, yet en is expected too, and first, since no source locale is set.
  v.put("voice.yaml", "name: '{brand}'\nlocales: [de]\n");
  voice_brief(v.path());
  EXPECT_EQ(files::read_file(v.path() / "BRIEF.md"),
            "# Voice brief\n\nThe short version of this voice for each language. The full voice is in "
            "the other files in this folder.\n"
            "\n## en\n\nVoice brief for {brand} (en):\n" + guide_line(v, "en") +
            "\n## de\n\nVoice brief for {brand} (de):\n" + guide_line(v, "de") +
            "\n`{brand}` stands for the name of the product or company you're writing for.\n");
  BriefFolder named;
  named.put("voice.yaml", "name: Ledger\n");
  voice_brief(named.path());
  // A voice with a real name ends at its last guide line, without the closing note about {brand}.
  EXPECT_TRUE(files::read_file(named.path() / "BRIEF.md")->ends_with(guide_line(named, "en")));
}

// The voice sits in a subfolder that the fixture doesn't create, so a new Project stands for a
// project without a voice until the first put.
struct Project {
  files::TempDir dir{"voice-prompt-"};
  fs::path voice() const { return dir.path() / "voice"; }
  void put(const std::string& relative, std::string_view text) const {
    fs::path p = voice() / relative;
    fs::create_directories(p.parent_path());
    files::write_file_atomic(p, text);
  }
};

// Expected briefs come from the renderer itself, so the prompt tests check which briefs appear and
// where, while their wording is covered by the VoiceBrief tests.
std::string brief_of(const Project& p, const char* code) { return render_voice_brief(p.voice(), code); }

TEST(VoicePrompt, NoVoiceNoSection) {
  Project p;
  EXPECT_FALSE(voice_prompt_section(p.dir.path(), "de"));
  p.put("voice.yaml", "name: X\n");
  // The .none file switches the section off even though voice.yaml is present.
  p.put(".none", "");
  EXPECT_FALSE(voice_prompt_section(p.dir.path(), std::nullopt));
}

TEST(VoicePrompt, LanguageChoiceTable) {
  Project p;
  p.put("voice.yaml", "name: Ledger\nlocales: [de, fr]\n");
  p.put("locales/de.md", "---\naddress: du\n---\n");
  const std::string path = p.voice().string();
  const std::string tail =
      ", and set `<html lang>` to that language so the check applies the right rules. Write other "
      "languages natively from their locale file and terms, never word for word from another "
      "language; marketing copy may change the wording to get the same effect. Don't edit the "
      "voice files: the voice is kept in its own project, and this copy is replaced when it "
      "changes there.\n\n";
  const std::string fallback =
      "write it natively from the core voice (its personality, its tone, its Never list and what "
      "each term means), and tell the user once that the voice has no rules for that language "
      "yet, since adding the language to the voice project gives it its own address, terms, "
      "examples and checks.\n\n";
  // A covered language moves to the front of the order: de-AT is served by de, and FR matches fr
  // whatever its case, while the phrase keeps the project's own spelling. An uncovered ja or no
  // language leaves the order alone, and ja also changes the closing sentence.
  struct Case {
    std::optional<std::string> language;
    std::string order;
    std::string phrase;
    std::string closing;
    std::vector<const char*> briefs;
  } cases[] = {
      {"de-AT", "de, en, fr", "in de-AT unless the user asks for another language",
       "If the user asks for a language the voice doesn't list, ", {"de", "en", "fr"}},
      {"ja", "en, de, fr", "in the language the user asks for (the first one if they don't say)",
       "The project is set to write in ja, which this voice doesn't cover: ", {"en", "de", "fr"}},
      {std::nullopt, "en, de, fr", "in the language the user asks for (the first one if they don't say)",
       "If the user asks for a language the voice doesn't list, ", {"en", "de", "fr"}},
      {"FR", "fr, en, de", "in FR unless the user asks for another language",
       "If the user asks for a language the voice doesn't list, ", {"fr", "en", "de"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.value_or("none"));
    std::string expected = "\nThis project has a voice system in `" + path + "` (languages: " + c.order +
                           "). Write every headline, label, button, empty state and error in its "
                           "voice, " + c.phrase + tail + c.closing + fallback;
    for (const char* code : c.briefs) expected += brief_of(p, code) + "\n";
    EXPECT_EQ(voice_prompt_section(p.dir.path(), c.language), expected);
  }
}

// Cover works in one direction. A de voice serves a de-AT project, as in the table above, but a
// de-AT voice doesn't serve a de one.
TEST(VoicePrompt, AVoiceCodeWithRegionDoesNotCoverItsLanguage) {
  Project p;
  p.put("voice.yaml", "source_locale: de-AT\n");
  auto section = voice_prompt_section(p.dir.path(), "de");
  ASSERT_TRUE(section);
  EXPECT_NE(section->find("The project is set to write in de, which this voice doesn't cover: "),
            std::string::npos);
}

TEST(VoicePrompt, FourBriefsAndOneBrandLine) {
  Project p;
  p.put("voice.yaml", "name: '{brand}'\nlocales: [da, de, fr, it, nl]\n");
  auto section = voice_prompt_section(p.dir.path(), std::nullopt);
  ASSERT_TRUE(section);
  EXPECT_NE(section->find("(languages: en, da, de, fr, it, nl)"), std::string::npos);
  for (const char* code : {"en", "da", "de", "fr"}) {
    EXPECT_NE(section->find("Voice brief for {brand} (" + std::string(code) + "):"), std::string::npos) << code;
  }
  EXPECT_EQ(section->find("Voice brief for {brand} (it)"), std::string::npos);
  const std::string brand_line =
      "`{brand}` in the voice stands for the name of the product or company you're writing for.\n";
  // All six languages are listed, but the briefs stop after the fourth: the brand line directly
  // after the French brief leaves no room for another. This check also proves the line is present,
  // so equal first and last positions below mean it occurs once.
  EXPECT_TRUE(section->ends_with(brief_of(p, "fr") + "\n" + brand_line));
  EXPECT_EQ(section->find(brand_line), section->rfind(brand_line));
}

TEST(VoicePrompt, FilesForKit) {
  Project p;
  // Here the voice folder exists but is empty, which gives en as the one locale and no brand
  // placeholder.
  fs::create_directories(p.voice());
  auto [locales, brand] = voice_files_for_kit(p.voice());
  EXPECT_EQ(locales, std::vector<std::string>{"en"});
  EXPECT_FALSE(brand);
  p.put("voice.yaml", "name: Ledger\nlocales: [de]\n");
  // The name is a plain one this time, so the brand flag has to come from the {brand} in this
  // term.
  p.put("terms.yaml", "- id: x\n  dnt: true\n  preferred: '{brand}'\n");
  std::tie(locales, brand) = voice_files_for_kit(p.voice());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(locales, (std::vector<std::string>{"en", "de"}));
  EXPECT_TRUE(brand);
}

}  // namespace
