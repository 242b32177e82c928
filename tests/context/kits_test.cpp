// Kits: the kit folder, the agent section and its markers, installing into a code folder, and the
// exported archive with its README.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>

#include "context/kits.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "projects/project.hpp"
#include "systems/voices.hpp"

using namespace morvane;
using namespace morvane::context;

namespace {

// Parent folders are made first, so a test can name a nested path at once. Writing to the same
// path again replaces the file, which the reinstall checks rely on.
void write_kit_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

// The voice area's part, as plain stand-ins: a brief that names its folder, two locales, the
// brand flag from VOICE.md, and the name from voice.yaml's first line.
VoiceFunctions voice_functions() {
  VoiceFunctions v;
  // Ignores the shown path and always writes the same text, so a test can compare BRIEF.md
  // exactly. The test of the real brief replaces this one function and keeps the other two.
  v.write_brief = [](const files::UserFolder& folder, const fs::path&) { folder.write("BRIEF.md", "# Brief\n"); };
  v.files_for_kit = [](const fs::path& folder) {
    // A missing VOICE.md reads as an empty string, so the flag is false and no exception is
    // raised.
    bool brand = files::read_file(folder / "VOICE.md").value_or("").find("{brand}") != std::string::npos;
    return std::pair<std::vector<std::string>, bool>{{"en", "de"}, brand};
  };
  v.voice_name = [](const fs::path& project) -> std::optional<std::string> {
    auto yaml = files::read_file(project / "voice" / "voice.yaml");
    if (!yaml || !yaml->starts_with("name: ")) return std::nullopt;
    // The prefix is six characters long. For "name: Steward\n" the newline is at 13, so substr(6,
    // 7) gives "Steward". With no newline the length is huge and substr stops at the end of the
    // text.
    return yaml->substr(6, yaml->find('\n') - 6);
  };
  return v;
}

// Turns a refusal into its message so that tests can compare the exact wording. A call that goes
// through gives "accepted", which matches none of the expected messages and so fails the check.
// Exceptions other than Error pass on to the test framework.
std::string kit_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return error_text(e);
  }
  return "accepted";
}

// Returns the names in archive order, folders with their trailing slash. Callers put them in a set
// because the order isn't part of what they check.
std::vector<std::string> zip_entries(const fs::path& zip) {
  std::vector<std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // An ASSERT can't be used in a function that returns a value. If opening fails, the loop below
  // ends at its first read and the result is empty.
  EXPECT_EQ(archive_read_open_filename(a, zip.c_str(), 16384), ARCHIVE_OK);
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.emplace_back(archive_entry_pathname(e));
  // The entry belongs to the reader and goes with it, so the names have to be copied into the
  // vector before this call.
  archive_read_free(a);
  return out;
}

// Each test gets its own fixture object and so its own temporary folder. The project helpers write
// their files when called, so calling one again restores the content it writes but leaves extra
// files in place.
struct Kits : ::testing::Test {
  files::TempDir dir{"kits-"};
  projects::Project system() {
    projects::Project p;
    p.name = "Ledger";
    p.kind = projects::Kind::system;
    p.path = dir.path() / "ledger";
    // Either DESIGN.md or tokens.css is enough for a system to count as started; with neither,
    // installing and exporting are refused.
    write_kit_file(p.path / "DESIGN.md", "# Ledger");
    write_kit_file(p.path / "tokens.css", ":root{}");
    write_kit_file(p.path / "components" / "button.html", "<button>");
    // Only the top-level uploads folder is left out of the kit. The folder of the same name under
    // components, written next, must be carried over.
    write_kit_file(p.path / "uploads" / "big.png", "x");
    write_kit_file(p.path / "components" / "uploads" / "kept.txt", "x");
    // Names that start with a dot are left out at the top and in subfolders alike, hence one
    // hidden file here and one in foundations.
    write_kit_file(p.path / ".gitignore", "x");
    write_kit_file(p.path / "foundations" / ".hidden", "x");
    return p;
  }
  projects::Project voice() {
    projects::Project p;
    p.name = "Steward";
    p.kind = projects::Kind::voice;
    p.path = dir.path() / "steward";
    write_kit_file(p.path / "voice" / "voice.yaml", "name: Steward\n");
    write_kit_file(p.path / "voice" / "VOICE.md", "Calm, for {brand}.");
    write_kit_file(p.path / "voice" / ".copied", "1");
    // A voice kit is built from the voice folder alone, so this file beside it must appear neither
    // in an installation nor in an archive.
    write_kit_file(p.path / "notes.md", "not in the kit");
    return p;
  }
  fs::path code() {
    // The folder has to exist beforehand, because install_kit refuses a path that isn't a folder
    // and doesn't create it.
    fs::create_directories(dir.path() / "app");
    return dir.path() / "app";
  }
};

// The kit's voice brief is written by the voice area beneath the kit folder being built, and
// names the voice folder as the code folder sees it, never the build's temporary folder.
TEST_F(Kits, AKitsVoiceBriefNamesTheKitsVoiceFolder) {
  projects::Project p = system();
  write_kit_file(p.path / "voice" / "voice.yaml", "name: Ledger\nsource_locale: en\n");
  VoiceFunctions v = voice_functions();
  v.write_brief = [](const files::UserFolder& folder, const fs::path& shown) { systems::voice_brief(folder, shown); };
  const fs::path code = dir.path() / "code";
  fs::create_directories(code);
  install_kit(p, code.string(), v);
  const std::string brief = files::read_file(code / "design-system" / "voice" / "BRIEF.md").value_or("");
  EXPECT_NE(brief.find("- The full guide is in `design-system/voice`:"), std::string::npos) << brief;
  // The build folder's name contains "morvane-tmp", so finding it here would mean that the brief
  // was given the path it is written to and not the one it should show.
  EXPECT_EQ(brief.find("morvane-tmp"), std::string::npos) << brief;
}

}  // namespace

TEST_F(Kits, InstallsADesignSystemAndItsSection) {
  auto p = system();
  fs::path app = code();
  Json out = install_kit(p, app.string(), voice_functions());
  // No agent file exists yet, so CLAUDE.md is created and is the only one reported.
  EXPECT_EQ(json::compact(out), json::compact(Json{{"folder", (app / "design-system").string()},
                                                   {"files", Json::array({(app / "CLAUDE.md").string()})}}));
  EXPECT_EQ(files::read_file(app / "design-system" / "DESIGN.md"), "# Ledger");
  EXPECT_TRUE(fs::exists(app / "design-system" / "components" / "uploads" / "kept.txt"));
  EXPECT_FALSE(fs::exists(app / "design-system" / "uploads"));
  EXPECT_FALSE(fs::exists(app / "design-system" / ".gitignore"));
  EXPECT_FALSE(fs::exists(app / "design-system" / "foundations" / ".hidden"));
  // The kit is put together under this name beside its final place, and nothing of it may remain
  // after a successful installation.
  EXPECT_FALSE(fs::exists(app / ".design-system.morvane-tmp"));
  const std::string section = kit_section(p, voice_functions());
  EXPECT_TRUE(section.starts_with("## Design system: Ledger\n\nThe UI in this project follows the Ledger "
                                  "design system in `design-system/`, exported from Morvane.\n\n- Read "));
  EXPECT_EQ(section.find("### Voice"), std::string::npos);
  // The section ends in a newline. It is cut off here because the marked block supplies its own
  // line break before the closing marker.
  EXPECT_EQ(files::read_file(app / "CLAUDE.md"),
            "<!-- morvane:design-system -->\n" + section.substr(0, section.size() - 1) +
                "\n<!-- /morvane:design-system -->\n");

  // Then a voice beside it, into both agent files; installing the system again replaces only
  // its own section.
  write_kit_file(app / "AGENTS.md", "# Agents\n\nKeep this.\n\n\n");
  auto v = voice();
  Json vout = install_kit(v, app.string(), voice_functions());
  // Both agent files exist by now, so both get the voice section. AGENTS.md alone would not be
  // created, as the first installation showed.
  EXPECT_EQ(vout["files"], Json::array({(app / "CLAUDE.md").string(), (app / "AGENTS.md").string()}));
  EXPECT_EQ(files::read_file(app / "voice" / "BRIEF.md"), "# Brief\n");
  EXPECT_FALSE(fs::exists(app / "voice" / ".copied"));
  EXPECT_FALSE(fs::exists(app / "voice" / "notes.md"));
  std::string agents = *files::read_file(app / "AGENTS.md");
  // The three newlines at the end of the user's text shrink to two, which leaves exactly one blank
  // line before the opening marker.
  EXPECT_TRUE(agents.starts_with("# Agents\n\nKeep this.\n\n<!-- morvane:voice -->\n## Voice: Steward\n"));
  // Taken after the voice went in. The system's section doesn't depend on the text of DESIGN.md,
  // so the reinstall must give back the same bytes, with the system's section still ahead of the
  // voice's.
  std::string claude_before = *files::read_file(app / "CLAUDE.md");
  write_kit_file(p.path / "DESIGN.md", "# Ledger 2");
  install_kit(p, app.string(), voice_functions());
  EXPECT_EQ(files::read_file(app / "design-system" / "DESIGN.md"), "# Ledger 2");
  EXPECT_EQ(files::read_file(app / "CLAUDE.md"), claude_before);
  // AGENTS.md held only the voice section so far, so here the system's section is new and goes to
  // the end, one blank line after the closing voice marker.
  EXPECT_NE(files::read_file(app / "AGENTS.md")->find("<!-- morvane:design-system -->"), std::string::npos);
  EXPECT_NE(files::read_file(app / "AGENTS.md")->find("<!-- /morvane:voice -->\n\n<!-- morvane:design-system -->"),
            std::string::npos);
}

// A section is replaced only where an opening marker is followed by its closing one. With the
// markers in reverse order, or only the opening one, the old text stays untouched and a fresh
// block is appended. Text that is empty or all white space is dropped, leaving just the block.
TEST_F(Kits, MergingTheMarkedSection) {
  const std::string block = "<!-- morvane:voice -->\nS\n<!-- /morvane:voice -->";
  const std::pair<std::string, std::string> cases[] = {
      {"", block + "\n"},
      {"  \n\n \n", block + "\n"},
      {"Notes\n\n", "Notes\n\n" + block + "\n"},
      {"a\n<!-- morvane:voice -->\nold\n<!-- /morvane:voice -->\nb\n", "a\n" + block + "\nb\n"},
      {"<!-- /morvane:voice -->x<!-- morvane:voice -->",
       "<!-- /morvane:voice -->x<!-- morvane:voice -->\n\n" + block + "\n"},
      {"only <!-- morvane:voice --> start", "only <!-- morvane:voice --> start\n\n" + block + "\n"},
  };
  // The section is passed with two newlines at its end while the block has one, so trailing
  // newlines must be trimmed before the closing marker is added.
  for (const auto& [old, want] : cases) EXPECT_EQ(merge_kit_section(old, "voice", "S\n\n"), want) << old;
}

TEST_F(Kits, RefusedInstallations) {
  auto p = system();
  fs::path app = code();
  EXPECT_EQ(kit_failure([&] { install_kit(p, (dir.path() / "none").string(), voice_functions()); }),
            (dir.path() / "none").string() + " isn't a folder");
  // The project's own folder, one inside it and one that contains it are all refused: a kit copied
  // there would mix with the files it is made from.
  for (const fs::path& f : {p.path, p.path / "components", dir.path()}) {
    EXPECT_EQ(kit_failure([&] { install_kit(p, f.string(), voice_functions()); }),
              "pick your code project's folder, not one that holds Ledger")
        << f;
  }
  write_kit_file(app / "design-system" / "mine.css", "x");
  // With neither DESIGN.md nor tokens.css in it, the existing folder is taken to be the user's
  // own, and the refusal must leave its content as it was.
  EXPECT_EQ(kit_failure([&] { install_kit(p, app.string(), voice_functions()); }),
            app.string() + " already has a design-system/ folder that isn't from Morvane; move it or pick "
                           "another folder");
  EXPECT_EQ(files::read_file(app / "design-system" / "mine.css"), "x");
  // One with tokens.css alone counts as a kit and is replaced.
  write_kit_file(app / "design-system" / "tokens.css", "old");
  install_kit(p, app.string(), voice_functions());
  // Replacing a kit swaps the whole folder and doesn't merge, so a file that the new kit lacks
  // disappears.
  EXPECT_FALSE(fs::exists(app / "design-system" / "mine.css"));

  projects::Project empty_system = p;
  empty_system.path = dir.path() / "empty";
  fs::create_directories(empty_system.path);
  fs::path other = dir.path() / "other";
  fs::create_directories(other);
  EXPECT_EQ(kit_failure([&] { install_kit(empty_system, other.string(), voice_functions()); }),
            "Ledger has no DESIGN.md or tokens.css yet; finish the design system in its project first");
  // The check comes before any writing: neither a kit folder nor an agent file is left behind.
  EXPECT_TRUE(fs::is_empty(other));
  projects::Project design = p;
  design.kind = projects::Kind::design;
  EXPECT_EQ(kit_failure([&] { install_kit(design, other.string(), voice_functions()); }),
            "only design systems and voices can be used in code");
  EXPECT_EQ(kit_failure([&] { kit_info(design, voice_functions()); }),
            "only design systems and voices can be used in code");
  projects::Project no_voice = voice();
  // VOICE.md is still there, so this shows that voice.yaml alone decides whether a voice is ready.
  fs::remove(no_voice.path / "voice" / "voice.yaml");
  EXPECT_EQ(kit_failure([&] { install_kit(no_voice, other.string(), voice_functions()); }),
            "Steward has no voice.yaml yet; finish the voice in its project first");
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(Kits, SectionsAndInfo) {
  auto v = voice();
  Json info = kit_info(v, voice_functions());
  EXPECT_EQ(info["folder"], "voice");
  const std::string section = info["section"];
  EXPECT_TRUE(section.starts_with("## Voice: Steward\n\nThis project's copy follows the Steward voice, "
                                  "exported from Morvane. Write all user-facing copy"));
  // The languages come from files_for_kit and keep its order.
  EXPECT_NE(section.find("in the Steward voice in `voice/`. Languages: en, de.\n\n- Start with `voice/BRIEF.md`"),
            std::string::npos);
  EXPECT_NE(section.find("- `{brand}` in the voice stands for this product's name.\n- Don't edit `voice/`."),
            std::string::npos);
  EXPECT_TRUE(section.ends_with("\n"));
  EXPECT_TRUE(std::string(info["prompt"]).starts_with("The Steward voice is in voice/, and CLAUDE.md says how to use it."));

  // A design system with a voice: its name, or "system's" for the placeholder name.
  auto p = system();
  write_kit_file(p.path / "voice" / "voice.yaml", "name: Plainspoken\n");
  std::string with_voice = kit_section(p, voice_functions());
  EXPECT_NE(with_voice.find("project's own CSS.\n\n### Voice\n\nWrite all user-facing copy"), std::string::npos);
  EXPECT_NE(with_voice.find("in the Plainspoken voice in `design-system/voice/`."), std::string::npos);
  // This voice folder has no VOICE.md, so the brand flag is false and the line explaining the
  // placeholder is left out.
  EXPECT_EQ(with_voice.find("{brand}"), std::string::npos);
  // A voice still named by the placeholder has no usable name; without the special case the
  // section would speak of "the {brand} voice".
  write_kit_file(p.path / "voice" / "voice.yaml", "name: {brand}\n");
  EXPECT_NE(kit_section(p, voice_functions()).find("in the system's voice in `design-system/voice/`."),
            std::string::npos);
  Json sinfo = kit_info(p, voice_functions());
  EXPECT_EQ(sinfo["folder"], "design-system");
  EXPECT_TRUE(std::string(sinfo["prompt"]).starts_with(
      "The Ledger design system is in design-system/, and CLAUDE.md says how to use it."));
  // With no locales to list, the text points to voice.yaml instead of leaving an empty list.
  auto no_locales = voice_usage_text("V", "voice", {}, false);
  EXPECT_NE(no_locales.find("Languages: see `voice/voice.yaml`."), std::string::npos);
}

TEST_F(Kits, ExportsAnArchiveWithItsReadme) {
  auto v = voice();
  fs::path zip = dir.path() / "Steward voice.zip";
  export_kit(v, zip, voice_functions());
  auto entries = zip_entries(zip);
  std::set<std::string> got(entries.begin(), entries.end());
  // Comparing the whole set also proves that .copied and notes.md stayed out. BRIEF.md isn't in
  // the project; write_brief adds it during the export.
  EXPECT_EQ(got, (std::set<std::string>{"Steward/README.md", "Steward/voice/", "Steward/voice/voice.yaml",
                                        "Steward/voice/VOICE.md", "Steward/voice/BRIEF.md"}));
  const std::string readme = kit_readme(v, kit_section(v, voice_functions()));
  EXPECT_TRUE(readme.starts_with("# Steward: voice\n\nExported from Morvane.\n\n## What's inside\n"));
  EXPECT_EQ(readme.find("## Wiring up the CSS"), std::string::npos);
  EXPECT_TRUE(readme.ends_with("## For CLAUDE.md or AGENTS.md\n\n" + kit_section(v, voice_functions())));

  auto p = system();
  p.name = "Brand/Web: 2";
  // The slash and the colon each become a hyphen while spaces stay. A name such as ".." would
  // climb out of the archive's top folder, so it falls back to "kit".
  EXPECT_EQ(kit_safe_name(p.name), "Brand-Web- 2");
  EXPECT_EQ(kit_safe_name(".."), "kit");
  write_kit_file(p.path / "node_modules" / "x.js", "x");
  // The link leads to the folder that holds the project itself, so following it would pull in
  // unrelated files and come round to the same link again.
  fs::create_directory_symlink(dir.path(), p.path / "components" / "outside");
  fs::path szip = dir.path() / "Brand-Web- 2 design system.zip";
  export_kit(p, szip, voice_functions());
  auto sentries = zip_entries(szip);
  std::set<std::string> sgot(sentries.begin(), sentries.end());
  EXPECT_TRUE(sgot.count("Brand-Web- 2/README.md"));
  EXPECT_TRUE(sgot.count("Brand-Web- 2/design-system/"));
  EXPECT_TRUE(sgot.count("Brand-Web- 2/design-system/components/button.html"));
  for (const auto& e : sgot) {
    EXPECT_EQ(e.find("node_modules"), std::string::npos) << e;
    EXPECT_EQ(e.find("outside"), std::string::npos) << e;
  }
  const std::string sreadme = kit_readme(p, "S\n");
  // The title keeps the name as the user wrote it; only file and folder names use the cleaned
  // form.
  EXPECT_TRUE(sreadme.starts_with("# Brand/Web: 2: design system\n"));
  EXPECT_NE(sreadme.find("\n## Wiring up the CSS\n"), std::string::npos);
  EXPECT_NE(sreadme.find("\n## Updating\n"), std::string::npos);
  // The tokens' line says what is there: a dark mode only when the tokens carry one.
  EXPECT_NE(sreadme.find("- `design-system/tokens.css`: every token as a CSS custom property.\n"),
            std::string::npos) << sreadme;
  // The README is worked out from tokens.css at each call, so rewriting the file is enough to
  // change its line.
  write_kit_file(p.path / "tokens.css", ":root{--bg:#fff}\n@media (prefers-color-scheme: dark){:root{--bg:#000}}\n");
  EXPECT_NE(kit_readme(p, "S\n").find("every token as a CSS custom property, with the dark-mode overrides.\n"),
            std::string::npos);

  // A design system without DESIGN.md and tokens.css: no archive, no working folder.
  projects::Project empty = p;
  empty.path = dir.path() / "empty";
  fs::create_directories(empty.path);
  fs::path none = dir.path() / "none.zip";
  EXPECT_EQ(kit_failure([&] { export_kit(empty, none, voice_functions()); }),
            "Brand/Web: 2 has no DESIGN.md or tokens.css yet; finish the design system in its project first");
  EXPECT_FALSE(fs::exists(none));
  // The system's temporary folder is shared with other programs and test runs, so a leftover
  // counts only if it also holds this test's kit name. The two exports above are covered as well
  // as the refused one.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("morvane-kit-") &&
                 fs::exists(e.path() / "Brand-Web- 2"))
        << e.path();
  }
}
