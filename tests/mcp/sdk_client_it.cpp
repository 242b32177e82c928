// The tool server through the real MCP client library (stdio transport): handshake, tool list and
// tool calls as an agent makes them.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Runs the client script with `steps` against a server for `project`; the script's JSON report.
Json run_sdk_client(const fs::path& project, const std::string& steps) {
  fs::path script = fs::path(MORVANE_TEST_DIR) / "sdk_client.mjs";
  auto r = test::run_program({"node", script.string(), test::morvane_binary().string(),
                              project.string(), steps},
                             "", {}, std::chrono::seconds(240));
  auto report = json::parse(r.out);
  EXPECT_TRUE(report.has_value()) << "exit " << r.exit_code << "\n" << r.out << "\n" << r.err;
  if (!report) return Json::object();
  EXPECT_EQ(r.exit_code, 0) << report->value("error", "");
  return *report;
}

TEST(McpSdkClient, HandshakeToolListAndAFailingCall) {
  files::TempDir project;
  std::ofstream(project.path() / "index.html") << "<h1>Hello</h1>";
  Json report = run_sdk_client(project.path(),
                               R"([{"call":"Screenshot"},{"call":"search_fonts"}])");
  EXPECT_EQ(report["serverVersion"], Json::parse(R"({"name":"morvane","version":"0.3.9"})"));
  EXPECT_EQ(report["capabilities"], Json::parse(R"({"tools":{}})"));
  ASSERT_EQ(report["tools"].size(), 15u);
  EXPECT_EQ(report["tools"][0]["name"], "screenshot");
  EXPECT_EQ(report["tools"][14]["name"], "open_pull_request");
  EXPECT_EQ(report["tools"][1]["inputSchema"]["required"], Json::parse(R"(["script"])"));
  ASSERT_EQ(report["steps"].size(), 2u);
  EXPECT_EQ(report["steps"][0],
            Json::parse(R"({"content":[{"type":"text","text":"unknown tool Screenshot"}],"isError":true})"));
  EXPECT_EQ(report["steps"][1]["isError"], true);
  EXPECT_EQ(report["ping"], Json::object());
  // The client stops the server with a signal: it ends quietly.
  EXPECT_EQ(report["serverStderr"], "");
}

}  // namespace
