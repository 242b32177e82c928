// The doors of the real program that pass on what the system or a library said: each answers in
// the program's words, never with the system's raw texts ("No such file or directory (os error
// 2)", "Invalid symbol 37, offset 0.", "[json.exception...]", "filesystem error: ...").
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/program_run.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// The same string goes into the program's environment as MORVANE_WEB_TOKEN and into the
// x-morvane-token header of each call, so the two can't drift apart.
const std::string kToken = "system-texts-token-0123456789";

struct Answer {
  int status = 0;
  std::string body;
};

// Keeps just the status and the body, which the table rows compare as whole text. The arguments
// travel as compact JSON, with the token header added here so that no row has to carry it.
Answer call(test::ProgramRun& run, const std::string& cmd, const Json& args) {
  auto a = run.call(cmd, json::compact(args), {"x-morvane-token: " + kToken, "Content-Type: application/json"});
  return {a.status, a.body};
}

// The raw texts no answer may hold.
const char* const kRawTexts[] = {"(os error", "Invalid symbol", "Invalid padding", "Invalid last symbol",
                                 "Invalid input length", "json.exception", "filesystem error",
                                 "No such file or directory", "Permission denied", "Is a directory"};

TEST(SystemTexts, EveryDoorThatPassesOnASystemErrorSaysItInTheProgramsWords) {
  test::ProgramRun run;
  ASSERT_NO_FATAL_FAILURE(run.start({"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true));
  const Answer made = call(run, "create_project", {{"name", "Texts"}, {"kind", "design"}});
  ASSERT_EQ(made.status, 200) << made.body;
  // A reply that isn't JSON becomes an empty object, so the lookups below give empty strings
  // instead of throwing.
  const Json project = json::parse(made.body).value_or(Json::object());
  const std::string id = project.value("id", "");
  const fs::path folder = project.value("path", "");
  const fs::path missing = run.home.path() / "no-such-folder";
  // Makes a path that exists but isn't a folder, so its row fails for a different reason than the
  // missing folder does.
  files::write_file_atomic(run.home.path() / "plain.txt", "a file, not a folder");

  struct Row {
    const char* door;
    std::string cmd;
    Json args;
    // Left empty, it skips the exact comparison, and the row checks only the status and the
    // absence of raw texts.
    std::string expected;  // the whole answer text
  };
  // The two uploads break Base64 in different ways: "%%%%" has the right length but characters
  // outside the alphabet, while "aGk" is three valid characters without the closing "=". Both must
  // end in the same sentence.
  const std::vector<Row> rows = {
      {"an upload whose data isn't Base64", "attach_upload",
       {{"id", id}, {"name", "logo.png"}, {"data", "%%%%"}}, "the data isn't valid Base64"},
      {"an upload with bad padding", "attach_upload",
       {{"id", id}, {"name", "logo.png"}, {"data", "aGk"}}, "the data isn't valid Base64"},
      {"a folder to open that isn't there", "open_folder", {{"path", missing.string()}}, ""},
      {"a file to open as a folder", "open_folder", {{"path", (run.home.path() / "plain.txt").string()}}, ""},
      {"edits of a page that isn't there", "save_edits", {{"id", id}, {"page", "gone.html"}, {"edits", Json::array({Json{{"selector", "h1"}, {"styles", Json::object()}}})}}, ""},
      {"a variant that isn't there", "keep_variant", {{"id", id}, {"page", "gone.v2.html"}},
       "couldn't move gone.v2.html: there is no such file or folder"},
      {"a page to delete that isn't there", "delete_page", {{"id", id}, {"page", "gone.html"}},
       "there is no file named gone.html"},
      {"an image slot of a page that isn't there", "set_image_slot", {{"id", id}, {"page", "gone.html"}, {"index", 0}, {"image", "uploads/x.png"}}, ""},
  };
  for (const Row& row : rows) {
    // Names the row in each failure message. The checks are EXPECT, so one failing door doesn't
    // keep the later ones from being tried.
    SCOPED_TRACE(row.door);
    const Answer a = call(run, row.cmd, row.args);
    EXPECT_EQ(a.status, 400) << a.body;
    for (const char* raw : kRawTexts) EXPECT_EQ(a.body.find(raw), std::string::npos) << a.body;
    if (!row.expected.empty()) EXPECT_EQ(a.body, row.expected);
  }
}

}  // namespace
