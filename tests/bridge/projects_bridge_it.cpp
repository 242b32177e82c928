// The project commands of the real program through its web bridge, driven with curl: the records
// survive a restart, the project folders hold their commits, and outside edits of the registry
// file are seen by the next listing.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// start() puts this text in the program's environment and call() sends it as a header, so both
// must use the one constant or each request is refused.
const std::string kProjectsToken = "projects-token-0123456789";

// When curl's output has no newline to split at, status stays 0 and body stays empty. json() turns
// an unreadable body into the string "<not json>", so a comparison fails with that text instead of
// on an empty optional.
struct ProjectsAnswer {
  int status = 0;
  std::string body;
  Json json() const { return json::parse(body).value_or(Json("<not json>")); }
};

class ProjectsThroughTheBridge : public ::testing::Test {
 protected:
  test::ProgramRun run;

  void start() {
    // Port 0 lets the system pick a free port, which call() then reads from run.port.
    // GIT_CONFIG_NOSYSTEM makes git skip the machine-wide configuration, so the commits don't
    // depend on the host.
    run.start({"GIT_CONFIG_NOSYSTEM=1", "MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kProjectsToken}, true);
  }

  ProjectsAnswer call(const std::string& cmd, const Json& args = Json::object()) {
    auto r = test::run_program({"curl", "-sS", "-X", "POST", "-H", "x-morvane-token: " + kProjectsToken,
                                "-H", "Content-Type: application/json", "--data-binary",
                                json::compact(args), "-w", "\n%{http_code}",
                                "http://127.0.0.1:" + std::to_string(run.port) +
                                    "/__morvane/call/" + cmd});
    // Without its fail option curl exits 0 for a 400 too, so this catches transport errors only;
    // the HTTP status is for the caller to check.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ProjectsAnswer a;
    // The -w format appends a newline and the status after the body. Splitting at the last newline
    // keeps a body with line breaks whole: "[]\n200" gives status 200 and body "[]".
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::stoi(r.out.substr(nl + 1));
    a.body = r.out.substr(0, nl);
    return a;
  }
  // EXPECT doesn't stop the test, so after another status the body is still parsed and returned.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    ProjectsAnswer a = call(cmd, args);
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return a.json();
  }

  // Gives the commit subjects, newest first, one per line. Git's final newline is dropped so that
  // a log of one commit equals its bare subject.
  std::string git_log(const fs::path& folder) {
    auto r = test::run_program({"git", "-C", folder.string(), "log", "--format=%s"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

TEST_F(ProjectsThroughTheBridge, CreateListRenameStarDuplicateRemoveAndRestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(ok("list_projects").dump(), "[]");
  Json poster = ok("create_project", {{"name", "Launch Poster"}});
  const std::string poster_id = poster["id"];
  const fs::path poster_path = poster["path"].get<std::string>();
  // The folder name comes from the project name: "Launch Poster" becomes "launch-poster".
  EXPECT_EQ(poster_path, run.home.path() / "Morvane" / "launch-poster");
  EXPECT_EQ(poster["kind"], "design");
  EXPECT_EQ(git_log(poster_path), "Create project");

  Json ledger = ok("create_project", {{"name", "Ledger"}, {"kind", "system"}});
  const fs::path ledger_path = ledger["path"].get<std::string>();
  // Written straight into the folder, and before the duplicate is made, so that the copy below has
  // a file to carry over.
  files::write_file_atomic(ledger_path / "DESIGN.md", "# Ledger\n");

  // The blanks around the name must be gone in the listing further down. Commands with nothing to
  // return answer JSON null, which equals Json().
  EXPECT_EQ(ok("rename_project", {{"id", poster_id}, {"name", " Spring Poster "}}), Json());
  EXPECT_EQ(ok("set_starred", {{"id", poster_id}, {"starred", true}}), Json());
  EXPECT_EQ(ok("set_design_system", {{"id", poster_id}, {"systemId", ledger["id"]}}), Json());
  // Two subjects only: renaming and starring change the record but add no commit.
  EXPECT_EQ(git_log(poster_path), "Use design system Ledger\nCreate project");

  ProjectsAnswer refused = call("duplicate_project", {{"id", poster_id}, {"name", "Copy"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "only design systems and voices can be copied");
  Json copy = ok("duplicate_project", {{"id", ledger["id"]}, {"name", "Ledger Two"}});
  const fs::path copy_path = copy["path"].get<std::string>();
  EXPECT_EQ(copy_path, run.home.path() / "Morvane" / "Design Systems" / "ledger-two");
  EXPECT_EQ(files::read_file(copy_path / "DESIGN.md"), "# Ledger\n");
  EXPECT_EQ(git_log(copy_path), "Create project");

  Json list = ok("list_projects");
  // Poster, ledger and copy. The poster is then found by its id, so the order of the list doesn't
  // matter.
  ASSERT_EQ(list.size(), 3u);
  Json listed_poster;
  for (const auto& p : list) {
    if (p["id"] == poster_id) listed_poster = p;
  }
  EXPECT_EQ(listed_poster["name"], "Spring Poster");
  EXPECT_EQ(listed_poster["starred"], true);
  EXPECT_EQ(listed_poster["designSystem"], ledger["id"]);

  EXPECT_EQ(ok("remove_project", {{"id", copy["id"]}}), Json());
  EXPECT_TRUE(fs::is_directory(copy_path));  // the folder is the user's to delete
  EXPECT_EQ(call("rename_project", {{"id", copy["id"]}, {"name", "x"}}).body,
            "unknown project " + copy["id"].get<std::string>());
  EXPECT_EQ(call("rename_project", Json::object()).body,
            "missing or invalid argument `id`: invalid type: null, expected a string");
  // Kept as text, so the comparison after the restart covers the order of the records and every
  // field.
  const std::string before = ok("list_projects").dump();
  ASSERT_EQ(ok("list_projects").size(), 2u);

  // A new run reads the same records.
  run.proc.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(ok("list_projects").dump(), before);

  // Another writer's change of the file is seen by the next listing.
  auto text = files::read_file(run.data_dir() / "projects.json");
  ASSERT_TRUE(text);
  Json doc = *json::parse(*text);
  for (auto& p : doc) {
    if (p["id"] == poster_id) p["name"] = "Edited Outside";
  }
  files::write_file_atomic(run.data_dir() / "projects.json", json::pretty(doc));
  // The program is not restarted after the write, so the edit shows only if this call reads the
  // file again.
  Json after = ok("list_projects");
  bool seen = false;
  for (const auto& p : after) seen |= p["id"] == poster_id && p["name"] == "Edited Outside";
  EXPECT_TRUE(seen) << after.dump();
}

}  // namespace
