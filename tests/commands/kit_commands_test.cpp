// The kit commands through the dispatcher, with the real voice area: kit_info, install_kit into a
// code folder and export_kit into the Downloads folder.
#include <gtest/gtest.h>

#include "command_app.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

struct KitApp : test::CommandApp {
  KitApp() : CommandApp("kit-commands-") {}
};

// Creates the parent folders first, so a test can name a file in a folder that does not exist yet.
void write_kit_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

}  // namespace

TEST(KitCommands, InfoInstallAndExportOfAVoice) {
  KitApp a;
  Json voice = a.call("create_project", Json{{"name", "Steward"}, {"kind", "voice"}});
  const fs::path vf = voice["path"].get<std::string>();
  // The later checks on the section lean on these two files: the name and source_locale match the
  // "Voice: Steward" heading and "Languages: en.", and {brand} in VOICE.md matches the line about
  // the product's name.
  write_kit_file(vf / "voice" / "voice.yaml", "name: \"Steward\"\nsource_locale: en\n");
  write_kit_file(vf / "voice" / "VOICE.md", "# Steward\n\nPlain words for {brand}.\n");

  Json info = a.call("kit_info", Json{{"id", voice["id"]}});
  EXPECT_EQ(info["folder"], "voice");
  const std::string section = info["section"];
  EXPECT_TRUE(section.starts_with("## Voice: Steward\n")) << section;
  EXPECT_NE(section.find("Languages: en."), std::string::npos) << section;
  EXPECT_NE(section.find("- `{brand}` in the voice stands for this product's name."), std::string::npos);

  const fs::path app = a.dir.path() / "app";
  fs::create_directories(app);
  Json installed = a.call("install_kit", Json{{"id", voice["id"]}, {"folder", app.string()}});
  EXPECT_EQ(installed["folder"], (app / "voice").string());
  // The app folder started empty, so CLAUDE.md is created and is the one file listed; the copied
  // voice folder is reported separately, under "folder".
  EXPECT_EQ(installed["files"], Json::array({(app / "CLAUDE.md").string()}));
  EXPECT_TRUE(fs::is_regular_file(app / "voice" / "BRIEF.md"));  // written by the voice area
  // The whole file is compared, so nothing may surround the marked block. substr drops the
  // section's last character and the literal puts a newline back: a section ending "name.\n"
  // becomes "name." and then "\n<!-- /morvane:voice -->", with no blank line before the closing
  // marker.
  EXPECT_EQ(files::read_file(app / "CLAUDE.md"),
            "<!-- morvane:voice -->\n" + section.substr(0, section.size() - 1) + "\n<!-- /morvane:voice -->\n");
  // vf already holds the voice folder the kit is read from, so installing there would make source
  // and target the same folder.
  EXPECT_EQ(a.fails("install_kit", Json{{"id", voice["id"]}, {"folder", vf.string()}}),
            "pick your code project's folder, not one that holds Steward");

  fs::create_directories(a.dir.path() / "Downloads");
  Json first = a.call("export_kit", Json{{"id", voice["id"]}});
  // Exporting again must not overwrite the first zip; the second gets " 2" before the extension.
  Json second = a.call("export_kit", Json{{"id", voice["id"]}});
  EXPECT_EQ(first, (a.dir.path() / "Downloads" / "Steward voice.zip").string());
  EXPECT_EQ(second, (a.dir.path() / "Downloads" / "Steward voice 2.zip").string());
  EXPECT_GT(fs::file_size(first.get<std::string>()), 0u);

  // No kind is given here, and the resulting project counts as neither a voice nor a design
  // system.
  Json design = a.call("create_project", Json{{"name", "Poster"}});
  for (const char* cmd : {"kit_info", "export_kit"}) {
    EXPECT_EQ(a.fails(cmd, Json{{"id", design["id"]}}), "only design systems and voices can be used in code")
        << cmd;
  }
  EXPECT_FALSE(fs::exists(a.dir.path() / "Downloads" / "Poster design system.zip"));
  // A system is an accepted kind, so this refusal comes from its missing files and carries a
  // different message.
  Json system = a.call("create_project", Json{{"name", "Ledger"}, {"kind", "system"}});
  EXPECT_EQ(a.fails("export_kit", Json{{"id", system["id"]}}),
            "Ledger has no DESIGN.md or tokens.css yet; finish the design system in its project first");
  EXPECT_FALSE(fs::exists(a.dir.path() / "Downloads" / "Ledger design system.zip"));
}

// A code folder whose AGENTS.md is a link to its CLAUDE.md (one instructions file for every agent):
// the link stays a link and the file gets the kit's section once; a link that leads out of the
// folder is replaced by a file of its own, and what it pointed at stays as it was.
TEST(KitCommands, AnAgentFileLinkedInsideTheFolderStaysALink) {
  KitApp a;
  Json voice = a.call("create_project", Json{{"name", "Steward"}, {"kind", "voice"}});
  const fs::path vf = voice["path"].get<std::string>();
  write_kit_file(vf / "voice" / "voice.yaml", "name: \"Steward\"\nsource_locale: en\n");
  const fs::path app = a.dir.path() / "app";
  write_kit_file(app / "CLAUDE.md", "# App\n");
  // The target is relative, so it resolves beside the link, to app/CLAUDE.md. The read_symlink
  // check below compares this stored text, so a link rewritten with an absolute path would fail.
  fs::create_symlink("CLAUDE.md", app / "AGENTS.md");
  Json installed = a.call("install_kit", Json{{"id", voice["id"]}, {"folder", app.string()}});
  EXPECT_EQ(installed["files"], Json::array({(app / "CLAUDE.md").string(), (app / "AGENTS.md").string()}));
  EXPECT_TRUE(fs::is_symlink(app / "AGENTS.md"));
  EXPECT_EQ(fs::read_symlink(app / "AGENTS.md"), "CLAUDE.md");
  const std::string text = files::read_file(app / "CLAUDE.md").value_or("");
  EXPECT_TRUE(text.starts_with("# App\n\n<!-- morvane:voice -->\n")) << text;
  // First and last match at the same position means one marker, even though the file is reachable
  // under two names. Two npos results would also be equal, but the starts_with check above rules
  // that out.
  EXPECT_EQ(text.find("<!-- morvane:voice -->"), text.rfind("<!-- morvane:voice -->"));

  const fs::path outside = a.dir.path() / "outside.md";
  write_kit_file(outside, "outside\n");
  // Removes the link itself and leaves CLAUDE.md alone; create_symlink would throw if the name
  // were still taken.
  fs::remove(app / "AGENTS.md");
  fs::create_symlink(outside, app / "AGENTS.md");
  a.call("install_kit", Json{{"id", voice["id"]}, {"folder", app.string()}});
  EXPECT_EQ(files::read_file(outside), "outside\n");
  EXPECT_FALSE(fs::is_symlink(app / "AGENTS.md"));
  const std::string replaced = files::read_file(app / "AGENTS.md").value_or("");
  // The new file starts with the text the link led to, followed by the section, so those
  // instructions are carried over.
  EXPECT_TRUE(replaced.starts_with("outside\n\n<!-- morvane:voice -->\n")) << replaced;
}
