/*
 * Covers saving values from the tweaks panel: save_tweaks puts the changed values into
 * tweaks.json, generates tweaks.css from it and commits both. Consecutive saves fold into one
 * commit as long as that commit is still HEAD and hasn't been pushed. The tests use real
 * repositories, one with a bare remote, and compare file text and logs exactly. Plain folders get
 * the files but no commit.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "context/git.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "pages/project_commits.hpp"
#include "pages/tweaks.hpp"
#include "projects/project.hpp"
#include "support/support.hpp"

namespace morvane::pages {
namespace {

namespace fs = std::filesystem;

// The fixed start of the stylesheet. Without usable entries, only a closing brace follows it.
constexpr const char* kHeader =
    "/* Written by Morvane from tweaks.json. Change values in the Tweaks panel or in tweaks.json. */\n"
    ":root {\n";

std::string git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv).out;
}

// A project built around the given tweaks.json. An empty string leaves the file out, which the
// missing-file test needs.
struct Tweaked {
  files::TempDir dir{"tweaks-test-"};
  projects::Project project;
  explicit Tweaked(const std::string& tweaks_json, projects::Kind kind = projects::Kind::design) {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    project.id = "tw-" + dir.path().filename().string();
    project.path = dir.path() / "site";
    project.kind = kind;
    fs::create_directories(project.path);
    // Written before the repository is started, so the file is already there when
    // init_project_repo runs.
    if (!tweaks_json.empty()) files::write_file_atomic(project.path / "tweaks.json", tweaks_json);
    if (kind != projects::Kind::folder) context::init_project_repo(project.path);
  }
  std::string css() const { return files::read_whole_file(project.path / "tweaks.css"); }
  std::string json_text() const { return files::read_whole_file(project.path / "tweaks.json"); }
  std::string log() const { return git(project.path, {"log", "--format=%s"}); }
};

// An entry needs a var starting with two hyphens and a value that is text, a number or a boolean;
// others are skipped without an error. The bare -- passes that test and is written as it stands. A
// boolean takes no unit, so --dense stays false, and a unit that isn't text is ignored. Numbers
// keep their JSON form, which is why 16.0 gives 16.0px.
TEST(TweaksCss, ValuesUnitsAndSkippedEntries) {
  Json doc = *json::parse(R"({"tweaks":[
    {"var":"--accent","value":"#e4572e"},
    {"var":"--radius","value":8,"unit":"px"},
    {"var":"--scale","value":1.5},
    {"var":"--whole","value":16.0,"unit":"px"},
    {"var":"--neg","value":-2},
    {"var":"--dense","value":false,"unit":"px"},
    {"var":"accent","value":"x"},
    {"var":"-","value":"x"},
    {"var":"--","value":"x"},
    {"var":"--null","value":null},
    {"var":"--list","value":[1]},
    {"var":"--none"},
    {"var":5,"value":"x"},
    "junk",
    {"var":"--unit-not-text","value":"3","unit":4}
  ]})");
  EXPECT_EQ(tweaks_css_text(doc), std::string(kHeader) +
                                      "  --accent: #e4572e;\n  --radius: 8px;\n  --scale: 1.5;\n"
                                      "  --whole: 16.0px;\n  --neg: -2;\n  --dense: false;\n"
                                      "  --: x;\n  --unit-not-text: 3;\n}\n");
  // A missing or wrongly typed list still yields a complete, empty rule.
  for (const char* empty : {"[]", R"({"tweaks":{}})", R"({"other":1})", "5"}) {
    EXPECT_EQ(tweaks_css_text(*json::parse(empty)), std::string(kHeader) + "}\n") << empty;
  }
}

TEST(SaveTweaks, ChangedLabelsFilesAndAmendedCommit) {
  Tweaked t(R"({"name":"Site","tweaks":[{"var":"--accent","label":"Accent","value":"#111","type":"color"},
    {"var":"--radius","label":"Corner radius","value":8,"unit":"px"},{"var":"--gap","value":4}]})");
  // An unknown variable is ignored: it is neither added to the files nor named in the commit.
  save_tweaks(t.project, *json::parse(R"({"--accent":"#222","--unknown":1})"));
  EXPECT_EQ(t.css(), std::string(kHeader) + "  --accent: #222;\n  --radius: 8px;\n  --gap: 4;\n}\n");
  // Key order and the fields that tweaks don't use are kept, so the file changes only where a
  // value did.
  EXPECT_EQ(t.json_text(),
            "{\n  \"name\": \"Site\",\n  \"tweaks\": [\n    {\n      \"var\": \"--accent\",\n"
            "      \"label\": \"Accent\",\n      \"value\": \"#222\",\n      \"type\": \"color\"\n"
            "    },\n    {\n      \"var\": \"--radius\",\n      \"label\": \"Corner radius\",\n"
            "      \"value\": 8,\n      \"unit\": \"px\"\n    },\n    {\n      \"var\": \"--gap\",\n"
            "      \"value\": 4\n    }\n  ]\n}\n");
  EXPECT_EQ(t.log(), "Tweaks: Accent\nCreate project\n");
  // The next save while that commit is HEAD replaces it; labels fall back to the var.
  save_tweaks(t.project, *json::parse(R"({"--radius":"8","--gap":4.0})"));
  // The replaced commit also holds the earlier accent change, but its message names only what this
  // save changed.
  EXPECT_EQ(t.log(), "Tweaks: Corner radius, --gap\nCreate project\n");
  EXPECT_NE(t.css().find("  --radius: 8px;\n  --gap: 4.0;\n"), std::string::npos);
  // Nothing changed: files rewritten, no commit.
  save_tweaks(t.project, *json::parse(R"({"--gap":4.0})"));
  EXPECT_EQ(t.log(), "Tweaks: Corner radius, --gap\nCreate project\n");
}

// Both failures come from reading tweaks.json, before anything is written. The message stays short
// and the detail is kept as a cause, which error_text adds after a colon.
TEST(SaveTweaks, FailuresChangeNothing) {
  Tweaked none("");
  try {
    save_tweaks(none.project, Json::object());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "no tweaks.json");
    EXPECT_EQ(error_text(e).rfind("no tweaks.json: couldn't read ", 0), 0u);
  }
  Tweaked bad("{\"tweaks\": [");
  try {
    save_tweaks(bad.project, Json::object());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "tweaks.json isn't valid JSON");
    ASSERT_EQ(e.causes().size(), 1u);
    // Only the start is compared, because the rest is the JSON library's own wording.
    EXPECT_EQ(e.causes()[0].rfind("parse error", 0), 0u) << e.causes()[0];
  }
  EXPECT_FALSE(fs::exists(bad.project.path / "tweaks.css"));
  EXPECT_EQ(bad.json_text(), "{\"tweaks\": [");
}

TEST(SaveTweaks, PlainFolderIsWrittenNotCommitted) {
  Tweaked t(R"({"tweaks":[{"var":"--a","value":1}]})", projects::Kind::folder);
  save_tweaks(t.project, *json::parse(R"({"--a":2})"));
  EXPECT_NE(t.css().find("--a: 2;"), std::string::npos);
  // Saving must not start a repository either.
  EXPECT_FALSE(fs::exists(t.project.path / ".git"));
}

// The order of saves and pushes is the test. Value 2 makes a commit, which is then pushed, so
// value 3 must add a second one, since amending would part from the remote's history. Value 4
// comes while that second commit is still local and is folded into it.
TEST(CommitOrAmend, NeverRewritesAPushedCommit) {
  Tweaked t(R"({"tweaks":[{"var":"--a","label":"A","value":1}]})");
  files::TempDir remote("tweaks-remote-");
  git(remote.path(), {"init", "--bare", "-q", "-b", "main"});
  git(t.project.path, {"remote", "add", "origin", remote.path().string()});
  save_tweaks(t.project, *json::parse(R"({"--a":2})"));
  // A remote is configured but has received nothing, so having one isn't enough to count as
  // published.
  EXPECT_FALSE(head_is_published(t.project.path));
  git(t.project.path, {"push", "-q", "origin", "main"});
  EXPECT_TRUE(head_is_published(t.project.path));
  save_tweaks(t.project, *json::parse(R"({"--a":3})"));
  EXPECT_EQ(t.log(), "Tweaks: A\nTweaks: A\nCreate project\n");
  // Not yet pushed: the run folds again.
  save_tweaks(t.project, *json::parse(R"({"--a":4})"));
  EXPECT_EQ(t.log(), "Tweaks: A\nTweaks: A\nCreate project\n");
  // The log looks the same as before this save, so the committed file is what proves the value
  // went into HEAD.
  EXPECT_NE(git(t.project.path, {"show", "HEAD:tweaks.json"}).find("\"value\": 4"), std::string::npos);
  // A folder that doesn't exist gives false and doesn't throw.
  EXPECT_FALSE(head_is_published(t.dir.path() / "no-repo"));
}

}  // namespace
}  // namespace morvane::pages
