// The hand-off helpers without any service: slugs, reading replies, the publishable files and the
// console's argument vector.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "handoff/console.hpp"
#include "handoff/handoff.hpp"

namespace morvane::handoff {
namespace {

// Calls each helper directly and compares its result with a table or a fixed value, so no keys,
// servers or runtime are needed. The temp-file and site-file tests touch the real file system and
// clean up after themselves; the others work on values in memory. The argument vector is only
// built and compared here: no terminal is started.
TEST(ProjectSlug, NamesBecomeShortDashedSlugs) {
  struct Case {
    std::string name, slug;
  };
  std::vector<Case> cases = {
      {"My Design", "my-design"},
      {"Q3 Report \u2014 Final!!", "q3-report-final"},
      {"\u00C9t\u00E9 2025 \u2014 Poster!", "t-2025-poster"},
      {"\u00DCber", "ber"},
      {"   ", "morvane-design"},
      {"!!! ??", "morvane-design"},
      {"Landing page for the spring campaign launch of 2026",
       "landing-page-for-the-spring-campaign-lau"},
      {std::string(39, 'a') + " b", std::string(39, 'a') + "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(project_slug(c.name), c.slug) << c.name;
}

TEST(ServiceReply, RefusalsNameTheLabelStatusAndText) {
  struct Case {
    std::uint16_t status;
    std::string body, text;
  };
  // The text is taken from error.message, from message, or from error itself when that is a
  // string. A body that isn't JSON is not quoted, so the error ends after the colon.
  std::vector<Case> cases = {
      {401, R"({"error":{"message":"Invalid token"}})", "Vercel deploy failed (HTTP 401): Invalid token"},
      {404, R"({"message":"Not Found"})", "Vercel deploy failed (HTTP 404): Not Found"},
      {403, R"({"error":"forbidden"})", "Vercel deploy failed (HTTP 403): forbidden"},
      {500, "", "Vercel deploy failed (HTTP 500): "},
      {502, "<html>bad gateway</html>", "Vercel deploy failed (HTTP 502): "},
  };
  for (const Case& c : cases) {
    try {
      check_service_reply(c.status, c.body, "Vercel deploy");
      // Reached only when the call above didn't throw.
      ADD_FAILURE() << c.status << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), c.text);
    }
  }
  // With a success status an unreadable body isn't an error: the answer is null, and the caller
  // has to cope with it.
  EXPECT_TRUE(check_service_reply(200, "not json", "Vercel deploy").is_null());
  EXPECT_EQ(check_service_reply(201, R"({"id":"x"})", "Vercel deploy")["id"], "x");
}

TEST(TempFiles, EveryCallGetsItsOwnFile) {
  fs::path a = make_temp_file("png");
  fs::path b = make_temp_file("png");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.extension(), ".png");
  EXPECT_EQ(a.filename().string().rfind("morvane-", 0), 0u);
  fs::remove(a);
  fs::remove(b);
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = "x y";
  fs::path json_file = write_json_temp_file(value);
  // Keys keep the order they were set in, b before a, and the JSON has no spaces outside strings.
  EXPECT_EQ(files::read_whole_file(json_file), R"({"b":1,"a":"x y"})");
  fs::remove(json_file);
}

TEST(SiteFiles, HiddenUploadsDependenciesAndLinksStayHome) {
  files::TempDir dir("morvane-site-test-");
  fs::path root = dir.path();
  auto put = [&](const std::string& rel) {
    fs::create_directories((root / rel).parent_path());
    files::write_file_atomic(root / rel, "x");
  };
  // node_modules is left out at any depth. The match on uploads is case-sensitive, so
  // Uploads/b.png is still published.
  for (const char* rel : {"index.html", ".DS_Store", ".env", ".git/config", ".claude/settings.json",
                          "uploads/a.png", "node_modules/x.js", "pages/node_modules/y.js",
                          "assets/logo.png", "assets/.secret", "Uploads/b.png"}) {
    put(rel);
  }
  fs::create_directories(root / "elsewhere-target");
  files::write_file_atomic(root / "elsewhere-target" / "z.txt", "z");
  // The link's target lies inside the project, so z.txt is expected once, under its real folder,
  // and not again under linked/.
  fs::create_directory_symlink(root / "elsewhere-target", root / "linked");
  fs::create_symlink(root / "index.html", root / "alias.html");
  std::vector<std::string> names;
  for (const SiteFile& f : collect_site_files(root)) names.push_back(f.relative);
  // Sorted because a folder listing has no fixed order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"Uploads/b.png", "assets/logo.png", "elsewhere-target/z.txt",
                                       "index.html"};
  EXPECT_EQ(names, expected);
}

TEST(AgentConsole, ArgumentsTravelAsOneVectorEntryEach) {
  AgentConsole console;
  console.folder = "/work/it's live/$shop";
  console.prompt = "Build the hero.\nUse \"quotes\", $HOME and `ticks`; rm -rf /";
  console.agent_program = "/opt/agent bin/claude";
  console.added_dirs = {"/designs/spring launch", "/designs/b"};
  console.tool_server = true;
  // With no terminal set, x-terminal-emulator is used. The second argument becomes the tool
  // server's command inside the JSON, where the folder follows --dir as an entry of its own.
  std::vector<std::string> argv = agent_console_argv(console, "/usr/bin/morvane");
  std::vector<std::string> expected = {
      "x-terminal-emulator", "-e", "/opt/agent bin/claude",
      "--add-dir", "/designs/spring launch", "--add-dir", "/designs/b", "--mcp-config",
      R"({"mcpServers":{"morvane":{"command":"/usr/bin/morvane","args":["--mcp","--dir","/work/it's live/$shop"]}}})",
      "--", console.prompt};
  EXPECT_EQ(argv, expected);

  // The terminal setting is split at runs of spaces with no empty entries, and -e is added after
  // its own arguments.
  console.terminal = "  xterm   -title Agent ";
  console.added_dirs.clear();
  console.tool_server = false;
  expected = {"xterm", "-title", "Agent", "-e", "/opt/agent bin/claude", "--", console.prompt};
  // Without the tool server there is no --mcp-config, so the empty program path appears nowhere.
  EXPECT_EQ(agent_console_argv(console, ""), expected);
}

}  // namespace
}  // namespace morvane::handoff
