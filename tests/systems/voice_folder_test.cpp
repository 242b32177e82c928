// The voice folder: where it lies, its locales, the voice overview and the `voice_overview`
// command that answers it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app_state/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;
namespace fs = std::filesystem;

namespace {

// Paths given to put are relative to the temporary folder. The parent folders are made first, so a
// test can write a nested file such as voice/locales/en.md in one call.
struct Folder {
  files::TempDir dir{"voice-folder-"};
  const fs::path& path() const { return dir.path(); }
  void put(const std::string& relative, std::string_view text) const {
    fs::path p = dir.path() / relative;
    fs::create_directories(p.parent_path());
    files::write_file_atomic(p, text);
  }
};

TEST(VoiceFolder, WhereTheVoiceLies) {
  Folder p;
  // With nothing in the project the lookup gives no path, and the overview is JSON null rather
  // than an error or an empty object.
  EXPECT_FALSE(find_voice_folder(p.path()));
  EXPECT_TRUE(load_voice_system(p.path()).is_null());
  // It is voice.yaml that makes a folder a voice. This voice/ holds only a guide, so the lookup
  // passes it by and goes on to design-system/voice.
  p.put("voice/VOICE.md", "no voice.yaml here");
  p.put("design-system/voice/voice.yaml", "name: Ledger\n");
  EXPECT_EQ(find_voice_folder(p.path()), p.path() / "design-system/voice");
  Json overview = load_voice_system(p.path());
  EXPECT_EQ(overview["name"], "Ledger");
  EXPECT_TRUE(overview["path"].get<std::string>().ends_with("/design-system/voice"));
  // An empty voice.yaml is enough, because the file's presence counts and not its text. From here
  // both places hold a voice, and the project's own voice/ goes first.
  p.put("voice/voice.yaml", "");
  EXPECT_EQ(find_voice_folder(p.path()), p.path() / "voice");
  // The opt-out marker wins over both.
  p.put("voice/.none", "This project writes without a voice, even if its design system suggests one.\n");
  // Both voice.yaml files are still in place, so the empty answers below come from the marker
  // alone.
  EXPECT_TRUE(voice_opted_out(p.path()));
  EXPECT_FALSE(find_voice_folder(p.path()));
  EXPECT_TRUE(load_voice_system(p.path()).is_null());
}

// Every reader of a project's voice (the overview, the prompt's voice section, the page
// checker's rules, the folder lookup) reads beneath the project's folder: a link on the way to a
// voice file leads nowhere, even to a voice outside, and a FIFO is passed over at once.
TEST(VoiceFolder, ReadersNeverFollowALinkOnTheWayNorWaitOnAFifo) {
  // Whatever is planted outside carries "Outside" or "outside", so a search for "utside" catches a
  // leak in either spelling.
  const std::string outside_voice =
      "name: Outside\nsource_locale: en\n";
  const std::string outside_locale = "---\naddress: Outside\n---\n";
  struct Case {
    const char* name;
    // A case gets both folders, so it can plant files in one and link to them from the other.
    std::function<void(const Folder& project, const Folder& outside)> lay_out;
    bool has_voice;  // a voice of the project's own is still found
  } cases[] = {
      {"voice is a link to a voice outside",
       [&](const Folder& p, const Folder& o) {
         o.put("v/voice.yaml", outside_voice);
         o.put("v/rules.yaml", "- id: outside\n");
         fs::create_symlink(o.path() / "v", p.path() / "voice");
       },
       false},
      {"design-system is a link to a folder outside holding a voice and a sheet",
       [&](const Folder& p, const Folder& o) {
         // The link sits one level above the voice folder. The sheet and the plain guide are
         // planted too because check_rules reads both from design-system/, even where there is no
         // voice folder.
         o.put("ds/voice/voice.yaml", outside_voice);
         o.put("ds/tokens.css", "--font-body: Outside;\n");
         o.put("ds/VOICE.md", "## Word list\n- avoid: outside\n");
         fs::create_symlink(o.path() / "ds", p.path() / "design-system");
       },
       false},
      {"the voice's locales folder is a link to one outside",
       [&](const Folder& p, const Folder& o) {
         // Here voice.yaml is a regular file in a real folder, so the voice counts as the
         // project's own. Only the locale file behind the link must stay out of the results.
         p.put("voice/voice.yaml", "name: Own\n");
         o.put("l/en.md", outside_locale);
         fs::create_symlink(o.path() / "l", p.path() / "voice/locales");
       },
       true},
      {"the voice's files are FIFOs",
       [&](const Folder& p, const Folder&) {
         p.put("voice/voice.yaml", "name: Own\n");
         fs::create_directories(p.path() / "voice/locales");
         fs::create_directories(p.path() / "voice/examples");
         // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did
         // so would hang the test instead of failing it. voice.yaml stays a regular file, so the
         // voice is still found.
         for (const char* name : {"VOICE.md", "terms.yaml", "rules.yaml", "CHANGELOG.md", "locales/en.md", "examples/a.md"}) {
           // ASSERT_EQ returns from this lambda only; the case's checks would still run after a
           // failed mkfifo.
           ASSERT_EQ(::mkfifo((p.path() / "voice" / name).c_str(), 0644), 0) << name;
         }
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder project, outside;
    c.lay_out(project, outside);
    // All the readers run before the cases part ways, so a project without a voice of its own goes
    // through each of them too.
    const Json overview = load_voice_system(project.path());
    const auto section = voice_prompt_section(project.path(), std::nullopt);
    const auto rules = check_rules(project.path());
    // check_rules may give no value at all; the empty text then simply passes the search.
    const std::string rules_text = rules ? rules->dump() : "";
    EXPECT_EQ(rules_text.find("utside"), std::string::npos) << rules_text;
    if (!c.has_voice) {
      EXPECT_FALSE(find_voice_folder(project.path()));
      EXPECT_TRUE(overview.is_null()) << overview.dump();
      EXPECT_FALSE(section) << *section;
      continue;
    }
    EXPECT_EQ(find_voice_folder(project.path()), project.path() / "voice");
    ASSERT_TRUE(overview.is_object());
    EXPECT_EQ(overview["name"], "Own");
    EXPECT_EQ(overview.dump().find("utside"), std::string::npos) << overview.dump();
    // VOICE.md is a FIFO in one of these cases and absent in the other. Both read as an empty
    // guide, and the examples likewise as an empty list.
    EXPECT_EQ(overview["guide"], "");
    EXPECT_TRUE(overview["examples"].empty());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->find("utside"), std::string::npos) << *section;
  }
}

// The source locale comes first, "en" if it is missing or not a string, while an empty string is
// kept. The entries of locales follow in their order without the source: source de with [en, de,
// fr, en] gives de, en, fr, en, so a repeat of another locale stays. A plain string counts as a
// list of one, and an entry that isn't a string, such as 7, is dropped.
TEST(VoiceFolder, LocalesTable) {
  struct Case {
    const char* yaml;
    std::vector<std::string> locales;
  } cases[] = {
      {"", {"en"}},
      {"source_locale: da\n", {"da"}},
      {"source_locale: ''\nlocales: [de]\n", {"", "de"}},
      {"source_locale: 5\nlocales: [de]\n", {"en", "de"}},
      {"locales: de\n", {"en", "de"}},
      {"source_locale: de\nlocales: [en, de, fr, en]\n", {"de", "en", "fr", "en"}},
      {"locales:\n  - da\n  - 7\n  - de\n", {"en", "da", "de"}},
  };
  for (const auto& c : cases) {
    Folder v;
    // voice.yaml goes straight into the temporary folder because voice_locales takes the voice
    // folder itself, not the project.
    v.put("voice.yaml", c.yaml);
    EXPECT_EQ(voice_locales(v.path()), c.locales) << c.yaml;
  }
}

TEST(VoiceFolder, OverviewOfAFixtureVoice) {
  Folder p;
  // The locales list leaves out en, so the overview has to put the source locale in front. The
  // readability key pt has to serve pt-BR, and the name comes back with its placeholder unfilled.
  p.put("voice/voice.yaml",
        "spec: voice-system/0.1\nname: '{brand}'\nversion: 0.1.0\npreset: plain\n"
        "source_locale: en\nlocales: [pt-BR, de]\n"
        "readability:\n  en: {measure: flesch-kincaid-grade, max: 9}\n"
        "  pt: {measure: lix, max: 45.5}\n");
  // Traits and tone come from the front matter; the guide is only the text after it, beginning at
  // the heading.
  p.put("voice/VOICE.md",
        "---\ntraits:\n  - is: plain\n    not: blunt\ntone:\n  funny_serious: 4\n---\n# The voice\n\nWrite plainly.\n");
  p.put("voice/locales/en.md", "---\nlocale: en\nregister: informal\naddress: you\nquotes: \"\xe2\x80\x9c\xe2\x80\xa6\xe2\x80\x9d\"\n---\nEnglish.\n");
  // There is no pt-BR.md, so pt.md fills the pt-BR entry, which keeps its full code. German has
  // neither a locale file nor a readability entry, so its fields are null.
  p.put("voice/locales/pt.md", "---\nlocale: pt\naddress: voc\xc3\xaa\ntone_shift: {casual_formal: 1}\n---\n");
  // White space around an example's body is trimmed, which leaves "Save changes".
  p.put("voice/examples/a-button.md", "---\nlocale: en\nsurface: ui\npattern: button\n---\n\n  Save changes  \n");
  // Without front matter the whole text is the body and the three labels are null. The capital B
  // sorts before the small a, so this example comes first in the result.
  p.put("voice/examples/B-error.txt", "No front matter.");
  // Only files directly in examples/ are listed, so this one is missing from the expected result.
  p.put("voice/examples/nested/c.md", "---\nlocale: en\n---\nin a sub-folder");
  // A lone \xe9 byte is not valid UTF-8, and the file is left out without spoiling the rest of the
  // overview.
  p.put("voice/examples/d-latin1.md", "---\nlocale: en\n---\ncaf\xe9");
  p.put("voice/terms.yaml", "- id: workspace\n  en: {preferred: workspace, forbidden: [space]}\n");
  p.put("voice/CHANGELOG.md", "## 0.1.0\n\n- Started.\n");

  Json expected = *json::parse(R"({
    "name": "{brand}", "version": "0.1.0", "preset": "plain", "basedOn": null,
    "path": "PATH",
    "traits": [{"is": "plain", "not": "blunt"}], "tone": {"funny_serious": 4},
    "guide": "# The voice\n\nWrite plainly.\n",
    "locales": [
      {"locale": "en", "address": "you", "register": "informal", "quotes": "\u201c\u2026\u201d", "toneShift": null,
       "readability": {"measure": "flesch-kincaid-grade", "max": 9}},
      {"locale": "pt-BR", "address": "voc\u00ea", "register": null, "quotes": null, "toneShift": {"casual_formal": 1},
       "readability": {"measure": "lix", "max": 45.5}},
      {"locale": "de", "address": null, "register": null, "quotes": null, "toneShift": null, "readability": null}
    ],
    "terms": [{"id": "workspace", "en": {"preferred": "workspace", "forbidden": ["space"]}}],
    "rules": null,
    "examples": [
      {"locale": null, "surface": null, "pattern": null, "body": "No front matter."},
      {"locale": "en", "surface": "ui", "pattern": "button", "body": "Save changes"}
    ],
    "changelog": "## 0.1.0\n\n- Started.\n"
  })");
  // The temporary folder's name is known only at run time, so the path is filled in here.
  expected["path"] = (p.path() / "voice").string();
  EXPECT_EQ(json::pretty(load_voice_system(p.path())), json::pretty(expected));
}

TEST(VoiceFolder, EmptyVoiceAndPlainGuide) {
  Folder p;
  p.put("voice/voice.yaml", "");
  p.put("voice/VOICE.md", "Just a guide, no front matter.\n");
  Json o = load_voice_system(p.path());
  for (const char* key : {"name", "version", "preset", "basedOn", "traits", "tone", "terms", "rules"}) {
    EXPECT_TRUE(o[key].is_null()) << key;
  }
  // Without front matter the whole file is the guide, its final line feed included.
  EXPECT_EQ(o["guide"], "Just a guide, no front matter.\n");
  // Absent files don't all read alike: a missing changelog is an empty string and missing examples
  // are an empty list, while missing terms and rules are null.
  EXPECT_EQ(o["changelog"], "");
  EXPECT_EQ(o["examples"], Json::array());
  ASSERT_EQ(o["locales"].size(), 1u);
  EXPECT_EQ(o["locales"][0]["locale"], "en");
  // A version written as a number stays a number.
  p.put("voice/voice.yaml", "version: 1.0\n");
  // A string would print with quotes and an integer as 1, so the bare 1.0 shows that the number
  // kept its form.
  EXPECT_EQ(json::compact(load_voice_system(p.path())["version"]), "1.0");
}

// The command the interface's voice menu calls: the overview of a registered project, null
// without a voice, the dispatcher's error for an id that names no project.
TEST(VoiceFolder, VoiceOverviewCommand) {
  files::TempDir home("voice-home-");
  core::start_runtime(1);
  app_state::AppState state;
  // The data and the projects folder both lie under the temporary home, so the test works on a
  // project store of its own.
  state.data_dir = home.path() / "data";
  state.projects = projects::open_project_store(state.data_dir);
  state.projects->projects_folder = home.path() / "Morvane";
  // block_on waits for the dispatched command and hands back its result. An error thrown by the
  // command comes out of call as well, which the last part of the test relies on.
  auto call = [&](const Json& args) { return core::block_on(commands::dispatch(state, "voice_overview", args)); };

  projects::Project record;
  record.id = "p1";
  record.name = "Site";
  record.path = home.path() / "site";
  record.kind = projects::Kind::design;
  state.projects->add_project(record);
  fs::create_directories(record.path);
  EXPECT_TRUE(call(Json{{"id", "p1"}}).is_null());

  // The comma expression makes the folder first and then yields the file's path, so the folder
  // exists before the write begins.
  files::write_file_atomic((fs::create_directories(record.path / "voice"), record.path / "voice" / "voice.yaml"),
                           "name: Site\n");
  // The same state answered null a moment ago, so the overview follows what is on disk at each
  // call.
  EXPECT_EQ(call(Json{{"id", "p1"}})["name"], "Site");

  try {
    call(Json{{"id", "nope"}});
    // Reached only if the call returns without throwing.
    ADD_FAILURE() << "an unknown project was answered";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "unknown project nope");
  }
}

}  // namespace
