// The voice presets: the section reader, the placeholder filling and what each preset writes, read
// back through the voice folder's own readers (overview and brief).
#include <gtest/gtest.h>

#include <set>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "systems/voice_presets.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
using namespace morvane::systems;
namespace fs = std::filesystem;

namespace {

using Sections = std::vector<std::pair<std::string, std::string>>;

std::string read(const fs::path& p) { return files::read_file(p).value_or("<missing>"); }

// Every file below the folder, relative to it, sorted.
std::set<std::string> tree(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).generic_string());
  }
  return out;
}

TEST(VoicePresets, SectionsSplitAtHeaderLines) {
  struct Case {
    const char* text;
    Sections expected;
  };
  const Case cases[] = {
      {"preamble\n=== a.md ===\nline\n", {{"a.md", "line\n"}}},
      // Carriage returns go, trailing white space goes, one line feed ends the text, leading
      // line feeds go.
      {"=== a ===\r\n\r\n\r\nx \r\ny\t\r\n\r\n\r\n=== b ===\r\nz", {{"a", "x \ny\n"}, {"b", "z\n"}}},
      // The name is trimmed; "=== ===" is too short to be a header and stays text.
      {"===   voice/x.md  ===\n=== ===\n", {{"voice/x.md", "=== ===\n"}}},
      // A header must start with "=== " and end with " ===".
      {"=== a ===\n===b ===\n=== c===\n", {{"a", "===b ===\n=== c===\n"}}},
      // An empty section has an empty text; a text without headers has no sections.
      {"=== empty ===\n\n   \n=== next ===\nn\n", {{"empty", ""}, {"next", "n\n"}}},
      {"no headers at all\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sections(c.text), c.expected) << c.text;
}

struct Expected {
  const char* preset;
  std::size_t files;
  const char* address;
  const char* register_;
  double en, da, de;
};

// The counts, forms of address and readability maxima each preset carries.
const Expected kPresets[] = {
    {"plain", 24, "Sie", "formal", 7, 35, 6},
    {"expert", 24, "du", "informal", 11, 45, 10},
    {"friendly", 24, "du", "informal", 7, 35, 6},
    {"bold", 24, "du", "informal", 7, 35, 7},
    {"trusted", 24, "Sie", "formal", 9, 40, 8},
    {"steward", 28, "Sie", "formal", 9, 42, 8},
    {"maintainer", 28, "du", "informal", 10, 42, 9},
    {"host", 28, "du", "informal", 7, 35, 6},
    {"editor", 29, "Sie", "formal", 10, 42, 9},
    {"guide", 29, "Sie", "formal", 5, 30, 5},
    {"provocateur", 30, "du", "informal", 6, 32, 6},
};

TEST(VoicePresets, EveryPresetWritesACompleteVoice) {
  for (const auto& e : kPresets) {
    SCOPED_TRACE(e.preset);
    files::TempDir dir("voice-preset-");
    auto written = voice_preset_files(dir.path(), e.preset, "Acme");
    EXPECT_EQ(written.size(), e.files);
    std::set<std::string> on_disk;
    for (const auto& p : tree(dir.path())) on_disk.insert(p);
    EXPECT_EQ(on_disk, std::set<std::string>(written.begin(), written.end()));
    // The shared files come first, in their order.
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], "voice/rules.yaml");

    for (const auto& p : written) {
      std::string text = read(dir.path() / p);
      EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << p;
      EXPECT_EQ(text.find('\r'), std::string::npos) << p;
      for (const char* left : {"{brand}", "{preset}", ".de}", ".en}", ".da}"}) {
        EXPECT_EQ(text.find(left), std::string::npos) << p << " keeps " << left;
      }
    }

    Json overview = load_voice_system(dir.path());
    ASSERT_TRUE(overview.is_object());
    EXPECT_EQ(overview["name"], "Acme");
    EXPECT_EQ(overview["version"], "0.1.0");
    EXPECT_EQ(overview["preset"], e.preset);
    EXPECT_TRUE(overview["basedOn"].is_null());
    ASSERT_EQ(overview["traits"].size(), 3u);
    for (const auto& t : overview["traits"]) {
      for (const char* k : {"is", "not", "off", "say"}) EXPECT_TRUE(t[k].is_string()) << k;
    }
    ASSERT_EQ(overview["tone"].size(), 4u);
    EXPECT_TRUE(overview["guide"].get<std::string>().starts_with("# Acme voice\n"));
    ASSERT_EQ(overview["locales"].size(), 3u);
    const char* codes[] = {"en", "da", "de"};
    const char* measures[] = {"flesch-kincaid-grade", "lix", "wiener-sachtextformel"};
    const double maxima[] = {e.en, e.da, e.de};
    for (int i = 0; i < 3; ++i) {
      const Json& l = overview["locales"][i];
      EXPECT_EQ(l["locale"], codes[i]);
      EXPECT_EQ(l["readability"]["measure"], measures[i]);
      EXPECT_EQ(l["readability"]["max"].get<double>(), maxima[i]);
    }
    EXPECT_EQ(overview["locales"][2]["address"], e.address);
    EXPECT_EQ(overview["locales"][2]["register"], e.register_);
    EXPECT_EQ(overview["locales"][1]["address"], "du");
    EXPECT_EQ(overview["rules"].size(), 12u);
    EXPECT_EQ(overview["terms"].is_array(), true);
    EXPECT_TRUE(overview["changelog"].get<std::string>().starts_with("# Changelog\n"));
    // Every example has its locale, surface and pattern and a before, an after and a why.
    std::set<std::string> example_locales;
    for (const auto& ex : overview["examples"]) {
      example_locales.insert(ex["locale"].get<std::string>());
      EXPECT_TRUE(ex["surface"].is_string() && ex["pattern"].is_string());
      const std::string body = ex["body"].get<std::string>();
      for (const char* part : {"Before:", "After:", "Why:"}) EXPECT_NE(body.find(part), std::string::npos) << body;
    }
    EXPECT_EQ(example_locales, (std::set<std::string>{"en", "da", "de"}));

    // The brief of each language carries the voice's address and its rules for that language.
    std::string de = render_voice_brief(dir.path() / "voice", "de");
    EXPECT_NE(de.find("Voice brief for Acme (de):"), std::string::npos) << de;
    EXPECT_NE(de.find(e.address), std::string::npos) << de;
    Json rules = read_yaml_file(dir.path() / "voice/rules.yaml");
    std::string brief_de;
    for (const auto& r : rules) {
      if (r["id"] == "register-de") brief_de = r["brief"].get<std::string>();
    }
    EXPECT_FALSE(brief_de.empty());
    EXPECT_NE(de.find(brief_de), std::string::npos) << de;
    std::string da = render_voice_brief(dir.path() / "voice", "da");
    EXPECT_NE(da.find("du"), std::string::npos) << da;
    EXPECT_EQ(da.find(brief_de), std::string::npos) << da;
  }
}

TEST(VoicePresets, UnknownPresetsWriteNothing) {
  for (const char* name : {"Guide", "casual", "", "plain "}) {
    files::TempDir dir("voice-preset-");
    try {
      voice_preset_files(dir.path(), name, "Acme");
      ADD_FAILURE() << name << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), std::string("unknown voice preset ") + name +
                                 "; use plain, expert, friendly, bold, trusted, steward, maintainer, "
                                 "host, editor, guide, provocateur");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "voice"));
  }
}

TEST(VoicePresets, BrandIsFilledBeforeTheOtherPlaceholders) {
  files::TempDir dir("voice-preset-");
  // The installer of the built-in voices keeps the brand placeholder; the rest is still filled.
  voice_preset_files(dir.path(), "plain", "{brand}");
  std::string yaml = read(dir.path() / "voice/voice.yaml");
  EXPECT_NE(yaml.find("name: \"{brand}\""), std::string::npos);
  std::string rules = read(dir.path() / "voice/rules.yaml");
  EXPECT_NE(rules.find("message: \"Wir siezen: Sie, Ihnen, Ihr, nicht du.\""), std::string::npos);
  EXPECT_EQ(rules.find("{register_"), std::string::npos);
  EXPECT_NE(read(dir.path() / "voice/CHANGELOG.md").find("from the plain preset"), std::string::npos);

  // A brand that itself holds "{preset}" receives the preset's name.
  files::TempDir other("voice-preset-");
  voice_preset_files(other.path(), "plain", "Studio {preset}");
  EXPECT_NE(read(other.path() / "voice/VOICE.md").find("# Studio plain voice\n"), std::string::npos);
}

TEST(VoicePresets, WritingOverAVoiceReplacesItsFilesAndKeepsOthers) {
  files::TempDir dir("voice-preset-");
  fs::create_directories(dir.path() / "voice/examples");
  files::write_file_atomic(dir.path() / "voice/VOICE.md", "old guide\n");
  files::write_file_atomic(dir.path() / "voice/examples/own.md", "kept\n");
  voice_preset_files(dir.path(), "plain", "Acme");
  EXPECT_TRUE(read(dir.path() / "voice/VOICE.md").starts_with("---\ntraits:"));
  EXPECT_EQ(read(dir.path() / "voice/examples/own.md"), "kept\n");
}

TEST(VoicePresets, AFileThatCantBeWrittenEndsTheWrite) {
  files::TempDir dir("voice-preset-");
  // A plain file where the voice folder should be: nothing can be created below it.
  files::write_file_atomic(dir.path() / "voice", "not a folder\n");
  EXPECT_THROW(voice_preset_files(dir.path(), "plain", "Acme"), Error);
}

}  // namespace
