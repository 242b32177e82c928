// The tool server through the real MCP client library (stdio transport): handshake, tool list and
// tool calls as an agent makes them.
#include <gtest/gtest.h>

#include <fstream>

#include "core/text.hpp"
#include "render/image_reader.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/sdk_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

using test::run_sdk_client;

TEST(McpSdkClient, HandshakeToolListAndAFailingCall) {
  files::TempDir project;
  std::ofstream(project.path() / "index.html") << "<h1>Hello</h1>";
  // Nothing may leave the machine: the font search fails without its catalogue.
  files::TempDir data("morvane-sdk-data-");
  files::write_file_atomic(data.path() / "endpoints.json", R"({"loopbackOnly": true})");
  Json report = run_sdk_client(project.path(),
                               R"([{"call":"Screenshot"},{"call":"search_fonts"}])",
                               {"MORVANE_ENDPOINTS=" + (data.path() / "endpoints.json").string(),
                                "XDG_DATA_HOME=" + data.path().string()});
  EXPECT_EQ(report["serverVersion"], Json::parse(std::string(R"({"name":"morvane","version":")") + MORVANE_VERSION + "\"}"));
  EXPECT_EQ(report["capabilities"], Json::parse(R"({"tools":{}})"));
  // The tools whose bodies are built, in the table's order.
  ASSERT_EQ(report["tools"].size(), 15u);
  EXPECT_EQ(report["tools"][0]["name"], "screenshot");
  EXPECT_EQ(report["tools"][1]["name"], "inspect");
  EXPECT_EQ(report["tools"][2]["name"], "check");
  EXPECT_EQ(report["tools"][3]["name"], "copy_starter");
  EXPECT_EQ(report["tools"][4]["name"], "generate_design_system");
  EXPECT_EQ(report["tools"][5]["name"], "voice_preset");
  EXPECT_EQ(report["tools"][6]["name"], "search_photos");
  EXPECT_EQ(report["tools"][14]["name"], "open_pull_request");
  EXPECT_EQ(report["tools"][1]["inputSchema"]["required"], Json::parse(R"(["script"])"));
  ASSERT_EQ(report["steps"].size(), 2u);
  EXPECT_EQ(report["steps"][0],
            Json::parse(R"({"content":[{"type":"text","text":"unknown tool Screenshot"}],"isError":true})"));
  EXPECT_EQ(report["steps"][1]["isError"], true);
  EXPECT_EQ(report["steps"][1]["content"][0]["text"].get<std::string>().rfind("couldn't reach fonts.google.com", 0), 0u)
      << report["steps"][1].dump();
  EXPECT_EQ(report["ping"], Json::object());
  // The client stops the server with a signal: it ends quietly.
  EXPECT_EQ(report["serverStderr"], "");
}

TEST(McpSdkClient, ScreenshotAndInspectOfAFixtureProject) {
  files::TempDir project;
  files::TempDir tmp("morvane-sdk-tmp-");
  files::TempDir cache("morvane-sdk-cache-");
  std::ofstream(project.path() / "index.html")
      << "<!doctype html><style>html,body{margin:0}#card{margin:32px;width:400px;height:250px;"
         "background:#3366ff;border-radius:12px}</style><div id=card></div>"
         "<div style='height:1200px'></div>";
  Json report = run_sdk_client(
      project.path(),
      R"([{"call":"screenshot","arguments":{"width":800}},)"
      R"({"call":"screenshot","arguments":{"selector":"#card"}},)"
      R"({"call":"inspect","arguments":{"script":"const r = document.getElementById('card').getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height, bg: getComputedStyle(document.getElementById('card')).backgroundColor}"}}])",
      {"TMPDIR=" + tmp.path().string(), "XDG_CACHE_HOME=" + cache.path().string()});
  ASSERT_EQ(report["steps"].size(), 3u) << report.dump();

  const Json& full = report["steps"][0];
  EXPECT_FALSE(full.contains("isError")) << full.dump();
  ASSERT_EQ(full["content"].size(), 2u);
  EXPECT_EQ(full["content"][0]["type"], "image");
  EXPECT_EQ(full["content"][0]["mimeType"], "image/jpeg");
  auto size = test::jpeg_size(text::base64_decode(full["content"][0]["data"].get<std::string>()));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, std::make_pair(800u, 1514u));  // 32 + 250 + 32 (the margins) + 1200
  EXPECT_EQ(full["content"][1], Json::parse(R"j({"type":"text","text":"index.html at 800px wide (800\u00d71514 CSS px)"})j"));

  const Json& card = report["steps"][1];
  size = test::jpeg_size(text::base64_decode(card["content"][0]["data"].get<std::string>()));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, std::make_pair(400u, 250u));
  EXPECT_EQ(card["content"][1]["text"], "index.html at 1440px wide (400\xc3\x97" "250 CSS px)");

  EXPECT_EQ(report["steps"][2],
            Json::parse(R"j({"content":[{"type":"text","text":"{\n  \"x\": 32,\n  \"y\": 32,\n  \"w\": 400,\n  \"h\": 250,\n  \"bg\": \"rgb(51, 102, 255)\"\n}"}]})j"));
  // The server kept one browser for the three calls and ended it when the client stopped it.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a profile folder was left behind";
  EXPECT_EQ(report["serverStderr"], "");
}

}  // namespace
