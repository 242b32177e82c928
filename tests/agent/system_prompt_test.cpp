/*
 * Checks the text that build_system_prompt assembles for a project, mostly by rebuilding the
 * expected text from the same embedded resources and comparing. A test sets up a Fixture, adds
 * projects to its store, changes them through update and then calls build, which reads the project
 * back from the store and passes on the Fixture's sources. Those sources log their arguments and
 * return fixed marker text, so a test sees both what the builder asked for and where the answer
 * landed. Tests that compare a whole prompt clear the sources first, since their text would
 * otherwise be part of the result.
 */
#include <gtest/gtest.h>

#include "agent/system_prompt.hpp"
#include "agent/agent_table.hpp"
#include "core/files.hpp"
#include "core/resources.hpp"
#include "projects/registry.hpp"

using namespace morvane;
using namespace morvane::agent;
using projects::Codebase;
using projects::Kind;
using projects::Project;
namespace fs = std::filesystem;

namespace {

// A missing resource fails the test but yields an empty text, so the caller carries on and its own
// checks report too.
std::string res(const std::string& name) {
  auto t = resources::find("agent/" + name);
  EXPECT_TRUE(t) << name;
  return std::string(t.value_or(""));
}

// The base prompt as the builder should fill it. The 8 is the length of "{guides}", and one
// replacement is enough because the last test checks that the placeholder occurs once.
std::string base_with(const std::string& guides) {
  std::string b = res("base-prompt.md");
  auto pos = b.find("{guides}");
  EXPECT_NE(pos, std::string::npos);
  b.replace(pos, 8, guides);
  return b;
}

// Replaces the first occurrence only. EXPECT_NE does not stop the test, and std::string::replace
// throws at npos, hence the second check.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// Starts with the line feed that joins it to the part before and ends with one, so the list lines
// can be appended directly. These are plain line feeds, unlike the CRLF inside the resource texts.
const std::string kHeader =
    "\nThe user referenced these other Morvane projects as context. Read them as needed to reuse "
    "their layouts, components, styles or content, but never edit them:\n";

// A registry in a temporary folder and sources that record what the prompt asked of them.
struct Fixture {
  // Declared first so that it is destroyed last, after the store that works inside it.
  files::TempDir dir{"prompt-test-"};
  agent::AgentServices state;
  std::vector<std::string> art_calls;  // "id:family,family"
  std::vector<std::string> font_folders;
  std::vector<std::pair<fs::path, fs::path>> copies;
  std::vector<std::string> voice_calls;
  // The lambdas stored here capture this, so a Fixture must stay where it was built and not be
  // copied or moved.
  PromptSources sources;

  Fixture() {
    state.data_dir = dir.path() / "data";
    state.projects = projects::open_project_store(state.data_dir);
    sources.art_direction = [this](const std::string& id, const std::vector<std::string>& fams) {
      std::string call = id + ":";
      // The last family gets a comma as well: id "p" with families A and B is logged as "p:A,B,",
      // and with no families as "p:".
      for (const auto& f : fams) call += f + ",";
      art_calls.push_back(call);
      // The bracket after the heading sets this text apart from the base prompt, which itself
      // mentions "Art direction for this project". Tests therefore search for the heading together
      // with "\r\n[".
      return "\nArt direction for this project\r\n[" + call + "]";
    };
    sources.page_font_families = [this](const fs::path& folder) {
      font_folders.push_back(folder.filename().string());
      // One family is unique to the folder and one is common to all folders, so the log shows
      // whether the builder drops repeats.
      return std::vector<std::string>{"Font " + folder.filename().string(), "Shared"};
    };
    sources.copy_voice = [this](const fs::path& target, const fs::path& voice) {
      // Logged before the throw, so copies holds the attempt even though it fails.
      copies.emplace_back(target, voice);
      throw std::runtime_error("copy failed");  // ignored by the prompt
    };
    sources.voice_section = [this](const fs::path& folder, const std::optional<std::string>& lang) {
      // Logged as folder name and language, "p/de" for example, with "-" standing for no language.
      voice_calls.push_back(folder.filename().string() + "/" + lang.value_or("-"));
      return std::optional<std::string>("\nVOICE SECTION");
    };
  }

  // The name and the path are derived from the id, so tests can write both down in expected text.
  // The updated value decides the place in the project list, where the newest comes first.
  Project add(std::string id, Kind kind, std::uint64_t updated = 1) {
    Project p;
    p.id = id;
    p.name = "Name " + id;
    p.path = dir.path() / id;
    p.kind = kind;
    p.updated_at = updated;
    return state.projects->add_project(std::move(p));
  }
  void update(const std::string& id, const std::function<void(Project&)>& change) {
    state.projects->update_project(id, change);
  }
  // Dereferences the lookup unchecked, so the id must belong to a stored project.
  Project get(const std::string& id) { return *state.projects->find_project(id); }
  // The default guides path is only text for the prompt. Pass std::nullopt for the case without a
  // guides folder.
  std::string build(const std::string& id, std::optional<fs::path> guides = fs::path("/g/guides")) {
    return build_system_prompt(state, get(id), guides, sources);
  }
};

bool has(const std::string& prompt, const std::string& part) { return prompt.find(part) != std::string::npos; }

}  // namespace

// The base text already ends in CRLF, so the single joining line feed shows up as "\r\n\n" before
// the addendum. Each kind gets its own Fixture, which lets the id "p" be used again.
TEST(SystemPrompt, KindsGetTheirAddendaJoinedByALineFeed) {
  struct Case {
    Kind kind;
    const char* addendum;  // none for design
  } cases[] = {{Kind::design, nullptr},
               {Kind::folder, "folder-addendum.md"},
               {Kind::system, "design-system-addendum.md"},
               {Kind::voice, "voice-addendum.md"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(projects::kind_name(c.kind)));
    Fixture f;
    f.sources = {};  // nothing from the art-direction and voice areas
    f.add("p", c.kind);
    std::string expected = base_with("/g/guides");
    if (c.addendum) expected += "\n" + res(c.addendum);
    EXPECT_EQ(f.build("p"), expected);
  }
}

TEST(SystemPrompt, GuidesFolderMissingLeavesThePlaceEmpty) {
  Fixture f;
  f.sources = {};
  f.add("p", Kind::design);
  std::string prompt = f.build("p", std::nullopt);
  EXPECT_EQ(prompt, base_with(""));
  EXPECT_FALSE(has(prompt, "{guides}"));
}

// Compares a prompt that has nearly all parts at once, so a changed order, a lost CRLF or a
// doubled line feed in any join shows up.
TEST(SystemPrompt, BuiltInTextsKeepCrLfAndJoinsAreSingleLineFeeds) {
  for (const char* name : {"base-prompt.md", "folder-addendum.md", "design-system-addendum.md",
                           "voice-addendum.md", "codebase-addendum.md",
                           "design-system-follow-addendum.md", "designer-preamble.md"}) {
    std::string t = res(name);
    EXPECT_FALSE(t.empty()) << name;
    // The size is tested first because size() - 2 would wrap around for a shorter text.
    EXPECT_TRUE(t.size() >= 2 && t.substr(t.size() - 2) == "\r\n") << name;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\n') ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << name << " at " << i;
    }
  }
  EXPECT_EQ(designer_preamble(), res("designer-preamble.md"));

  Fixture f;
  f.sources = {};
  f.add("sys", Kind::system);
  f.add("ref", Kind::voice);
  f.add("p", Kind::folder);
  f.update("p", [&](Project& p) {
    // Source and path differ here, so mixing up the two placeholders would be noticed. The map has
    // a CRLF of its own, which must come through unchanged.
    p.codebase = Codebase{"acme/web", "/code/web", std::string("src/\r\n  Button.tsx")};
    p.references = {"ref"};
    p.design_system = "sys";
  });
  std::string codebase = res("codebase-addendum.md");
  codebase = replaced(codebase, "{path}", "/code/web");
  codebase = replaced(codebase, "{source}", "acme/web");
  codebase = replaced(codebase, "{map}", "src/\r\n  Button.tsx");
  // The order is base, kind addendum, codebase, references, followed system. kHeader brings its
  // own leading line feed, so none is added before it. The list line ends in a line feed and the
  // join adds another, which leaves an empty line before the follow addendum.
  std::string expected = base_with("/g/guides") + "\n" + res("folder-addendum.md") + "\n" + codebase +
                         kHeader + "- Name ref (Voice): `" + (f.dir.path() / "ref").string() + "`\n" +
                         "\n" + replaced(res("design-system-follow-addendum.md"), "{name}", "Name sys");
  EXPECT_EQ(f.build("p"), expected);
}

TEST(SystemPrompt, CodebaseWithoutMapAsksToLookAround) {
  Fixture f;
  f.add("p", Kind::design);
  // No map is given, so the builder must put its own sentence in the place of "{map}" and not
  // leave the placeholder standing.
  f.update("p", [](Project& p) { p.codebase = Codebase{"/src/app", "/src/app", std::nullopt}; });
  std::string prompt = f.build("p");
  EXPECT_TRUE(has(prompt, "```\r\n(not mapped yet; look around)\r\n```")) << prompt.substr(prompt.size() - 2000);
  EXPECT_FALSE(has(prompt, "{map}"));
  EXPECT_FALSE(has(prompt, "{path}"));
  // Linked code: no art direction.
  EXPECT_TRUE(f.art_calls.empty());
  EXPECT_FALSE(has(prompt, "\nArt direction for this project\r\n["));
}

// The list follows the order of the references, not that of the store: "gone", "b", "a" gives b
// and then a. One Fixture serves all cases because each case overwrites the references.
TEST(SystemPrompt, ReferencesSkipDeletedProjectsAndTheHeaderNeedsOne) {
  Fixture f;
  f.add("a", Kind::design);
  f.add("b", Kind::folder);
  f.add("s", Kind::system);
  f.add("p", Kind::design);
  struct Case {
    std::vector<std::string> refs;
    std::string lines;  // expected list, or empty for no header
  } cases[] = {
      {{"gone", "b", "a"}, "- Name b (Folder): `B`\n- Name a (Design): `A`\n"},
      {{"s"}, "- Name s (System): `S`\n"},
      {{"gone", "also-gone"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    f.update("p", [&](Project& p) { p.references = c.refs; });
    std::string prompt = f.build("p");
    std::string lines = c.lines;
    // The table cannot hold real paths, as the temporary folder is known only at run time. Each
    // three-character mark, such as `A` with its backticks, is swapped for the quoted path of that
    // project.
    for (const auto& [letter, id] : {std::pair{"`A`", "a"}, {"`B`", "b"}, {"`S`", "s"}}) {
      auto pos = lines.find(letter);
      if (pos != std::string::npos) lines.replace(pos, 3, "`" + (f.dir.path() / id).string() + "`");
    }
    if (lines.empty()) {
      EXPECT_FALSE(has(prompt, "The user referenced these other Morvane projects")) << c.refs.size();
    } else {
      EXPECT_TRUE(has(prompt, kHeader + lines)) << lines;
    }
  }
}

// A followed system and art direction exclude each other. Any kind with an existing system gets
// the follow addendum, while art direction is for a design project whose system is unset or
// deleted.
TEST(SystemPrompt, DesignSystemFollowOrArtDirection) {
  struct Case {
    const char* name;
    Kind kind;
    bool system_exists;     // designSystem names the existing project "sys"
    bool dangling_system;   // designSystem names no project
    bool follow;            // expected follow addendum
    bool art;               // expected art direction
  } cases[] = {
      {"design following a system", Kind::design, true, false, true, false},
      {"design with a deleted system", Kind::design, false, true, false, true},
      {"plain design", Kind::design, false, false, false, true},
      {"folder", Kind::folder, false, false, false, false},
      {"system", Kind::system, false, false, false, false},
      {"voice with a system", Kind::voice, true, false, true, false},
      {"voice alone", Kind::voice, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.add("sys", Kind::system);
    f.add("p", c.kind);
    f.update("p", [&](Project& p) {
      if (c.system_exists) p.design_system = "sys";
      if (c.dangling_system) p.design_system = "deleted";
    });
    std::string prompt = f.build("p");
    // Comparing with the expected flag checks absence as well as presence.
    EXPECT_EQ(has(prompt, "\n" + replaced(res("design-system-follow-addendum.md"), "{name}", "Name sys")),
              c.follow);
    EXPECT_EQ(has(prompt, "\nArt direction for this project\r\n["), c.art);
    // The source must not even be asked when its text is not wanted.
    EXPECT_EQ(f.art_calls.size(), c.art ? 1u : 0u);
  }
}

// The folder and voice projects have the same update times as d11 and d10, so they fall among the
// newest eight. They and "p" must be filtered out before counting; otherwise fewer than eight
// designs would be read and the list would not reach d5.
TEST(SystemPrompt, ArtDirectionCountsEightOtherDesignProjectsInListOrder) {
  Fixture f;
  // List order is newest first: d12 (updated 12) ... d1. "p" itself is the newest.
  for (int i = 1; i <= 12; ++i) f.add("d" + std::to_string(i), Kind::design, 100 + i);
  f.add("f", Kind::folder, 111);
  f.add("v", Kind::voice, 110);
  f.add("p", Kind::design, 500);
  std::string prompt = f.build("p");
  ASSERT_EQ(f.art_calls.size(), 1u);
  EXPECT_EQ(f.font_folders, (std::vector<std::string>{"d12", "d11", "d10", "d9", "d8", "d7", "d6", "d5"}));
  // "Shared" comes back from all eight folders but is kept only where it first appeared, after
  // d12's own family.
  EXPECT_EQ(f.art_calls[0],
            "p:Font d12,Shared,Font d11,Font d10,Font d9,Font d8,Font d7,Font d6,Font d5,");
  // Appended unchanged, right after the base prompt of a design project.
  EXPECT_TRUE(has(prompt, res("base-prompt.md").substr(0, 40)));
  EXPECT_TRUE(has(prompt, "\r\n\nArt direction for this project\r\n[p:Font d12,"));
}

// The project's own voice wins and is copied into its folder. If it is unset or deleted, the
// system's voice goes into the design-system subfolder, so "gone" leads to "sysvoice" in
// p/design-system. The value "none" blocks that fallback, which an unset voice does not.
TEST(SystemPrompt, VoiceCopiesAndVoiceSection) {
  struct Case {
    const char* name;
    Kind kind;
    const char* voice;         // the project's voice field
    bool system_has_voice;     // the followed system's voice names "sysvoice"
    const char* copied_into;   // "" project folder, "design-system", nullptr none
    const char* copied_from;
    bool section;
  } cases[] = {
      {"own voice", Kind::design, "myvoice", true, "", "myvoice", true},
      {"voice of the system", Kind::design, nullptr, true, "design-system", "sysvoice", true},
      {"voice none", Kind::design, "none", true, nullptr, nullptr, true},
      {"deleted voice falls back to the system's", Kind::design, "gone", true, "design-system", "sysvoice", true},
      {"no voice anywhere", Kind::design, nullptr, false, nullptr, nullptr, true},
      {"system with own voice", Kind::system, "myvoice", false, "", "myvoice", true},
      // A folder project is the user's own code: never written into, but its voice still read.
      {"folder with own voice", Kind::folder, "myvoice", false, nullptr, nullptr, true},
      {"voice project", Kind::voice, "myvoice", true, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.add("myvoice", Kind::voice);
    f.add("sysvoice", Kind::voice);
    f.add("sys", Kind::system);
    f.add("p", c.kind);
    if (c.system_has_voice) f.update("sys", [](Project& p) { p.voice = "sysvoice"; });
    f.update("p", [&](Project& p) {
      // All cases follow "sys", which is why the last check expects no art direction, even for
      // design projects.
      p.design_system = "sys";
      if (c.voice) p.voice = c.voice;
      p.language = "de";
    });
    std::string prompt = f.build("p");
    if (c.copied_into) {
      ASSERT_EQ(f.copies.size(), 1u);
      fs::path target = f.dir.path() / "p";
      if (*c.copied_into) target /= c.copied_into;
      EXPECT_EQ(f.copies[0].first, target);
      EXPECT_EQ(f.copies[0].second, f.dir.path() / c.copied_from);
    } else {
      EXPECT_TRUE(f.copies.empty());
    }
    // The copy source throws in the cases that copy, yet the section must still be requested and
    // appended.
    EXPECT_EQ(f.voice_calls, c.section ? std::vector<std::string>{"p/de"} : std::vector<std::string>{});
    // The voice section has to be the very last part of the prompt.
    EXPECT_EQ(prompt.ends_with("\nVOICE SECTION"), c.section);
    EXPECT_FALSE(has(prompt, "\nArt direction for this project\r\n["));
  }
}

TEST(SystemPrompt, BasePromptCarriesTheMarkersOtherPartsRead) {
  std::string base = res("base-prompt.md");
  for (const char* marker :
       {"You are the designer inside Morvane, a desktop design studio.", "\r\n# How you work\r\n",
        "\r\n# Craft\r\n", "\r\n# Guides\r\n", "\r\n# Formats and the starter kit\r\n",
        "\r\n# Refinement questions\r\n", "\r\n# Attachments, skills and templates\r\n",
        "\r\n# Working with the user's edits\r\n", "\r\n# Publishing to Claude\r\n", "[Automatic check]",
        "```morvane-questions", "Answers to your questions:", "Attached:", "- file:", "- skill:",
        "- template:", "<style id=\"morvane-edits\">", "tweaks.json", "tweaks.css", "morvane:type",
        "window.morvaneSeek", "<image-slot>", "<design-canvas>", "<art-board>", "mcp__morvane__*",
        "writing/<code>.yaml", "Art direction for this project"}) {
    EXPECT_TRUE(has(base, marker)) << marker;
  }
  // First and last position agree when there is one placeholder. They also agree when there is
  // none, which base_with reports.
  EXPECT_EQ(base.find("{guides}"), base.rfind("{guides}"));
  for (const char* tool : {"screenshot", "inspect", "check", "copy_starter", "search_photos", "search_icons",
                           "search_fonts", "search_animations", "brand_from_domain", "generate_image",
                           "edit_image", "generate_video"}) {
    // The backticks keep a short name such as check from matching inside ordinary words.
    EXPECT_TRUE(has(base, std::string("`") + tool + "`")) << tool;
  }
  // Headings in their fixed order.
  std::size_t last = 0;
  for (const char* h : {"# How you work", "# Craft", "# Guides", "# Formats and the starter kit",
                        "# Refinement questions", "# Attachments, skills and templates",
                        "# Working with the user's edits", "# Publishing to Claude"}) {
    auto pos = base.find(std::string("\r\n") + h + "\r\n");
    // Must stop here: npos is the largest value and would pass the order check below.
    ASSERT_NE(pos, std::string::npos) << h;
    EXPECT_GT(pos, last) << h;
    last = pos;
  }
}
