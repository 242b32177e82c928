// `copy_starter` and `voice_preset` through the program's tool table: what they write into the
// project folder, what they answer, and what they leave alone when the argument is wrong.
#include <gtest/gtest.h>

#include <set>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Runs the two kit tools by name against a throwaway project folder, then compares the answer text
// and the files on disk with exact expectations. Cases that call a tool build their own Project,
// whose context points at its own temporary folder, so nothing written by one case is seen by the
// next. call() folds success and failure into one string, which lets a single comparison check
// either outcome. The guide is pinned separately to its size, line endings and headings, because
// the copy tests only compare the tool's answer with that same resource.
struct Project {
  files::TempDir dir{"kit-tools-"};
  tools::ToolContext ctx;
  Project() { ctx.dir = dir.path(); }

  // The answer's one text, or the error's text prefixed by "error: ".
  std::string call(const std::string& tool, Json args) {
    // A function-local static runs its initialiser once per process, so the first call starts the
    // runtime before block_on needs it and later Projects share it.
    static const bool started = [] {
      core::start_runtime(1);
      return true;
    }();
    (void)started;
    try {
      Json content = core::block_on(tools::call_tool(tools::tool_table(), tool, std::move(args), ctx));
      // EXPECT rather than ASSERT: the fatal form returns without a value and doesn't compile in a
      // function that returns a string.
      EXPECT_EQ(content.size(), 1u);
      return content[0]["text"].get<std::string>();
    } catch (const Error& e) {
      // Only Error becomes text. Another exception type leaves call() and fails the test instead
      // of being compared.
      return "error: " + error_text(e);
    }
  }

  std::set<std::string> files_below(const std::string& sub) const {
    std::set<std::string> out;
    std::error_code ec;
    // A missing folder sets ec, so the loop is skipped and the result is an empty set rather than
    // an exception.
    for (auto it = fs::recursive_directory_iterator(dir.path() / sub, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // Paths are kept relative to the project, not to `sub`, and with forward slashes, as in
      // "voice/voice.yaml".
      if (it->is_regular_file()) out.insert(fs::relative(it->path(), dir.path()).generic_string());
    }
    return out;
  }
};

// A missing resource gives an empty string here, which the size check in the next test reports.
std::string guide() { return std::string(resources::find("starter/guide.md").value_or("")); }

TEST(KitTools, TheStarterGuideIsTheFixedText) {
  std::string g = guide();
  EXPECT_EQ(g.size(), 4518u);
  EXPECT_TRUE(g.starts_with("# Morvane starter kit\r\n\r\n"));
  EXPECT_TRUE(g.ends_with("inside a slide.\r\n"));
  std::size_t lines = 0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // Each line feed must follow a carriage return, so normalised line endings show up with their
    // offset.
    if (g[i] == '\n') {
      ++lines;
      EXPECT_EQ(g[i - 1], '\r') << "bare line feed at " << i;
    }
  }
  EXPECT_EQ(lines, 79u);
  // The line breaks on both sides make each heading match as a whole line, not as part of a longer
  // one.
  for (const char* heading : {"\r\n## `<design-canvas>` and `<art-board>` (canvas.js)\r\n",
                              "\r\n## `<device-frame>` (frames.js)\r\n", "\r\n## `<image-slot>` (image-slot.js)\r\n",
                              "\r\n## `<deck-stage>` (deck.js)\r\n"}) {
    EXPECT_NE(g.find(heading), std::string::npos) << heading;
  }
}

TEST(KitTools, CopyStarterWritesTheChosenScripts) {
  // The answer is compared as text, so this order matters there; the files on disk are compared as
  // a set.
  const std::string all = "morvane-kit/canvas.js, morvane-kit/frames.js, morvane-kit/deck.js, morvane-kit/image-slot.js";
  struct Case {
    Json args;
    std::string paths;
  };
  const Case cases[] = {
      {Json(), all},
      {Json::object(), all},
      {Json::object({{"kind", "all"}}), all},
      // Not a text: the default.
      {Json::object({{"kind", 3}}), all},
      {Json::object({{"kind", Json::array({"deck"})}}), all},
      {Json::object({{"kind", "deck"}}), "morvane-kit/deck.js"},
      {Json::object({{"kind", "image-slot"}}), "morvane-kit/image-slot.js"},
  };
  for (const auto& c : cases) {
    Project p;
    EXPECT_EQ(p.call("copy_starter", c.args), "Copied " + c.paths + ".\n\n" + guide()) << c.args;
    std::set<std::string> expected;
    // Splits the list at ", ". The first name, "morvane-kit/canvas.js", ends at 21, so the next
    // search starts at 23; after the last name find gives npos and pos jumps to the end.
    for (std::size_t pos = 0; pos < c.paths.size();) {
      std::size_t end = c.paths.find(", ", pos);
      expected.insert(c.paths.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end == std::string::npos ? c.paths.size() : end + 2;
    }
    EXPECT_EQ(p.files_below("morvane-kit"), expected) << c.args;
    for (const auto& f : expected) {
      auto written = files::read_file(p.dir.path() / f);
      // Must be fatal, since the next lines dereference the optional.
      ASSERT_TRUE(written);
      EXPECT_EQ(*written, *resources::find("starter/" + fs::path(f).filename().string()));
      EXPECT_TRUE(written->starts_with("// Morvane starter: <")) << f;
    }
  }
}

TEST(KitTools, CopyStarterTwiceReplacesTheProjectsCopies) {
  Project p;
  std::string first = p.call("copy_starter", Json::object({{"kind", "canvas"}}));
  // Text that differs from the resource, so the second call passes only if it really overwrites
  // the file.
  files::write_file_atomic(p.dir.path() / "morvane-kit/canvas.js", "edited by hand\n");
  EXPECT_EQ(p.call("copy_starter", Json::object({{"kind", "canvas"}})), first);
  EXPECT_EQ(files::read_file(p.dir.path() / "morvane-kit/canvas.js"), resources::find("starter/canvas.js"));
}

TEST(KitTools, AnUnknownStarterWritesNothing) {
  // Names must match exactly: case, extension and a trailing space all count. The empty string is
  // still a text, so it is refused, while a number falls back to the default.
  for (const char* kind : {"Canvas", "", "canvas.js", "frames "}) {
    Project p;
    EXPECT_EQ(p.call("copy_starter", Json::object({{"kind", kind}})),
              std::string("error: unknown starter ") + kind + "; use canvas, frames, deck, image-slot or all");
    EXPECT_FALSE(fs::exists(p.dir.path() / "morvane-kit")) << kind;
  }
}

std::string wrote(std::size_t n, const std::string& preset) {
  return "Wrote " + std::to_string(n) + " files into voice/ from the " + preset +
         " preset. Now make it the brand's own: run the voice interview from voice-systems.md, then "
         "fill in Purpose, Audience and Messaging, add the brand's terms and rewrite the examples.";
}

TEST(KitTools, VoicePresetDefaultsToTheGuidePresetForTheBrand) {
  Project p;
  EXPECT_EQ(p.call("voice_preset", Json()), wrote(29, "guide"));
  std::string yaml = files::read_file(p.dir.path() / "voice/voice.yaml").value_or("");
  EXPECT_NE(yaml.find("name: \"The brand\"\n"), std::string::npos);
  EXPECT_NE(yaml.find("preset: guide\n"), std::string::npos);
  EXPECT_NE(files::read_file(p.dir.path() / "voice/CHANGELOG.md").value_or("").find("from the guide preset"),
            std::string::npos);
}

TEST(KitTools, VoicePresetReplacesTheWholeVoice) {
  Project p;
  // Seeds one file the preset doesn't bring and one it does: the first has to disappear, the
  // second has to be overwritten.
  fs::create_directories(p.dir.path() / "voice/patterns");
  files::write_file_atomic(p.dir.path() / "voice/patterns/own.md", "added by hand\n");
  files::write_file_atomic(p.dir.path() / "voice/VOICE.md", "old\n");
  // A preset the catalogue doesn't offer is still accepted.
  EXPECT_EQ(p.call("voice_preset", Json::object({{"preset", "plain"}, {"brand", "Acme"}})), wrote(24, "plain"));
  EXPECT_FALSE(fs::exists(p.dir.path() / "voice/patterns/own.md"));
  // The count on disk must equal the count in the answer, so no leftover can hide behind it.
  EXPECT_EQ(p.files_below("voice").size(), 24u);
  EXPECT_NE(files::read_file(p.dir.path() / "voice/VOICE.md").value_or("").find("# Acme voice\n"), std::string::npos);
}

TEST(KitTools, AnUnknownPresetLeavesTheVoiceAsItWas) {
  for (const char* preset : {"Guide", "casual"}) {
    Project p;
    fs::create_directories(p.dir.path() / "voice");
    files::write_file_atomic(p.dir.path() / "voice/voice.yaml", "name: Kept\n");
    EXPECT_EQ(p.call("voice_preset", Json::object({{"preset", preset}, {"brand", "Acme"}})),
              std::string("error: unknown voice preset ") + preset +
                  "; use plain, expert, friendly, bold, trusted, steward, maintainer, host, editor, guide, "
                  "provocateur");
    // The refusal has to come before anything is removed or written: the single seeded file
    // remains, with its content.
    EXPECT_EQ(p.files_below("voice"), (std::set<std::string>{"voice/voice.yaml"}));
    EXPECT_EQ(files::read_file(p.dir.path() / "voice/voice.yaml"), "name: Kept\n");
  }
}

}  // namespace
