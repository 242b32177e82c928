#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "agent/guides.hpp"
#include "core/files.hpp"

using namespace morvane;
using namespace morvane::agent;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) { return files::read_file(p).value_or("<unreadable>"); }

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  files::write_file_atomic(p, text);
}

std::string lf_only(std::string_view crlf) {
  std::string out;
  for (char c : crlf) if (c != '\r') out += c;
  return out;
}

}  // namespace

TEST(AgentGuides, TableHoldsEveryGuideThenTheWritingRules) {
  const auto& table = agent_guide_files();
  const std::vector<std::string> guides = {
      "web.md",           "product-ui.md",     "mobile.md",        "decks.md",
      "motion.md",        "signature-moments.md", "dataviz.md",    "documents.md",
      "email.md",         "design-systems.md", "voice-systems.md", "typography-and-color.md",
      "writing.md"};
  // The thirteen guides, then the writing rules of 34 languages.
  ASSERT_EQ(table.size(), guides.size() + 34);
  for (std::size_t i = 0; i < guides.size(); ++i) EXPECT_EQ(table[i].name, guides[i]);
  std::set<std::string> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& f = table[i];
    EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_FALSE(f.text.empty()) << f.name;
    // CR LF everywhere: no bare line feed.
    for (std::size_t k = 0; k < f.text.size(); ++k) {
      if (f.text[k] == '\n') ASSERT_TRUE(k > 0 && f.text[k - 1] == '\r') << f.name << " at " << k;
    }
    if (i >= guides.size()) {
      EXPECT_EQ(f.name.rfind("writing/", 0), 0u) << f.name;
      EXPECT_EQ(f.text.rfind("# ", 0), 0u) << f.name;
      EXPECT_NE(f.text.find("../writing.md"), std::string_view::npos) << f.name;
    }
  }
  EXPECT_EQ(table[guides.size()].name, "writing/ar.yaml");
  EXPECT_EQ(table.back().name, "writing/zh.yaml");
  // Languages keep the fixed order, which is alphabetical by code.
  for (std::size_t i = guides.size() + 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
}

TEST(AgentGuides, FirstRunWritesEveryFileAndASecondRunWritesNothing) {
  files::TempDir dir;
  auto folder = write_agent_guides(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir.path() / "harness" / "guides");
  EXPECT_TRUE(fs::is_directory(*folder / "writing"));
  for (const auto& f : agent_guide_files()) EXPECT_EQ(read(*folder / f.name), f.text) << f.name;

  // An up-to-date folder is only read: stamp every file with an old time and run again.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& f : agent_guide_files()) fs::last_write_time(*folder / f.name, old);
  ASSERT_EQ(write_agent_guides(dir.path()), folder);
  for (const auto& f : agent_guide_files()) EXPECT_EQ(fs::last_write_time(*folder / f.name), old) << f.name;
}

TEST(AgentGuides, RestoresChangedFilesAndLeavesOthersAlone) {
  files::TempDir dir;
  const auto& table = agent_guide_files();
  const fs::path folder = dir.path() / "harness" / "guides";
  const auto& last = table.back();
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {
      {"web.md", "my own notes\r\n"},                       // edited by hand
      {"decks.md", lf_only(table[3].text)},                 // line feeds only
      {"writing.md", std::string(table[12].text) + " "},    // one byte more
      {last.name, std::string(last.text.substr(0, 10))},    // cut short
  };
  for (const auto& c : cases) write(folder / c.name, c.content);
  write(folder / "notes.md", "keep me");
  write(folder / "writing" / "xx.yaml", "keep me too");

  ASSERT_EQ(write_agent_guides(dir.path()), folder);
  for (const auto& f : table) EXPECT_EQ(read(folder / f.name), f.text) << f.name;
  EXPECT_EQ(read(folder / "notes.md"), "keep me");
  EXPECT_EQ(read(folder / "writing" / "xx.yaml"), "keep me too");
}

// A link placed at a guide's path (or at the rules folder's) is replaced by the file itself; what
// it pointed at is never written, also when it already holds the built-in text.
TEST(AgentGuides, LinksAreReplacedNeverWrittenThrough) {
  files::TempDir dir;
  const auto& table = agent_guide_files();
  const fs::path folder = dir.path() / "harness" / "guides";
  const fs::path outside = dir.path() / "outside";
  struct Case {
    std::string name;     // the link's name inside the guides folder
    std::string target;   // what it points at, below `outside`
    std::string content;  // the target's content
  } cases[] = {
      {"web.md", "notes.txt", "the user's own notes"},
      {"decks.md", "copy-of-decks.md", std::string(table[3].text)},
      {"writing", "rules", ""},
  };
  fs::create_directories(folder);
  fs::create_directories(outside / "rules");
  for (const auto& c : cases) {
    if (!c.content.empty()) write(outside / c.target, c.content);
    fs::create_symlink(outside / c.target, folder / c.name);
  }
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(outside / "copy-of-decks.md", stamp);

  ASSERT_EQ(write_agent_guides(dir.path()), folder);
  for (const auto& c : cases) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / c.name))) << c.name;
    if (!c.content.empty()) EXPECT_EQ(read(outside / c.target), c.content) << c.name;
  }
  EXPECT_EQ(fs::last_write_time(outside / "copy-of-decks.md"), stamp);
  EXPECT_TRUE(fs::is_empty(outside / "rules"));
  for (const auto& f : table) EXPECT_EQ(read(folder / f.name), f.text) << f.name;
}

TEST(AgentGuides, AFileThatCannotBeWrittenGivesNothingAfterUpdatingTheOnesBefore) {
  files::TempDir dir;
  const auto& table = agent_guide_files();
  const fs::path folder = dir.path() / "harness" / "guides";
  // A folder where a rules file should be cannot be replaced by a write, even by root.
  fs::create_directories(folder / table.back().name / "x");
  write(folder / "web.md", "edited");
  EXPECT_FALSE(write_agent_guides(dir.path()));
  EXPECT_EQ(read(folder / "web.md"), table.front().text);
  EXPECT_EQ(read(folder / table[table.size() - 2].name), table[table.size() - 2].text);
}

TEST(AgentGuides, AFolderThatCannotBeCreatedGivesNothing) {
  files::TempDir dir;
  for (const char* blocker : {"harness", "harness/guides", "harness/guides/writing"}) {
    SCOPED_TRACE(blocker);
    files::TempDir data("guides-", dir.path());
    fs::create_directories((data.path() / blocker).parent_path());
    files::write_file_atomic(data.path() / blocker, "a file, not a folder");
    EXPECT_FALSE(write_agent_guides(data.path()));
  }
  EXPECT_FALSE(write_agent_guides(fs::path()));
}
