// The real agent program (pinned from npm) starts `morvane --mcp` from its MCP configuration,
// connects, and calls `screenshot`; its loopback model service sees the image come back as the
// tool's result.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/background_process.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

fs::path agent_program() {
  return fs::path(MORVANE_SOURCE_DIR) / "tests/agent/node_modules/.bin/claude";
}

// The JSON lines of a file (lines that don't parse are left out).
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (auto v = json::parse(std::string_view(text).substr(at, nl - at))) out.push_back(*v);
    at = nl + 1;
  }
  return out;
}

TEST(AgentProgram, ConnectsAndCallsScreenshot) {
  if (!fs::exists(agent_program())) GTEST_SKIP() << "the agent program isn't installed (npm ci in tests/agent)";
  files::TempDir work("morvane-agent-mcp-");
  const fs::path project = work.path() / "project";
  const fs::path home = work.path() / "home";
  const fs::path tmp = work.path() / "tmp";
  fs::create_directories(project);
  fs::create_directories(home);
  fs::create_directories(tmp);
  std::ofstream(project / "index.html")
      << "<!doctype html><style>body{margin:0}#hero{height:300px;background:#e63946}</style>"
         "<div id=hero></div><p>Below the hero</p>";
  const fs::path log = work.path() / "requests.jsonl";

  test::BackgroundProcess model(
      {"node", (fs::path(MORVANE_TEST_DIR) / "agent_model.mjs").string()},
      {"TOOL_NAME=mcp__morvane__screenshot", R"(TOOL_INPUT={"width":800,"selector":"#hero"})",
       "REQUEST_LOG=" + log.string()});
  ASSERT_TRUE(model.wait_for_stderr("port ", std::chrono::seconds(20))) << model.stderr_text();
  const std::string port = model.stderr_text().substr(model.stderr_text().find("port ") + 5);
  const int port_number = std::stoi(port);

  Json config = Json::object();
  Json server = Json::object();
  server["type"] = "stdio";
  server["command"] = test::morvane_binary().string();
  server["args"] = Json::array({"--mcp", "--dir", project.string()});
  config["mcpServers"] = Json::object({{"morvane", server}});
  const fs::path config_file = work.path() / "mcp.json";
  files::write_file_atomic(config_file, json::compact(config));

  auto r = test::run_program(
      {agent_program().string(), "-p", "Look at the page.", "--mcp-config", config_file.string(),
       "--strict-mcp-config", "--allowedTools", "mcp__morvane__screenshot", "--output-format",
       "stream-json", "--verbose"},
      "",
      {"HOME=" + home.string(), "TMPDIR=" + tmp.string(),
       "XDG_CACHE_HOME=" + (work.path() / "cache").string(),
       "ANTHROPIC_BASE_URL=http://127.0.0.1:" + std::to_string(port_number),
       "ANTHROPIC_API_KEY=sk-test-not-a-key", "ENABLE_TOOL_SEARCH=false",
       "DISABLE_AUTOUPDATER=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"},
      std::chrono::seconds(240));
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 4000) << "\n" << r.err;

  auto events = json_lines(r.out);
  bool connected = false;
  for (const Json& e : events) {
    if (e.value("type", "") == "system" && e.value("subtype", "") == "init") {
      for (const Json& s : e.value("mcp_servers", Json::array())) {
        if (s.value("name", "") == "morvane") connected = s.value("status", "") == "connected";
      }
    }
  }
  EXPECT_TRUE(connected) << r.out.substr(0, 4000);

  // The tool's answer as the agent handed it to the model: the image, then the caption.
  bool image_seen = false;
  std::string caption;
  for (const Json& request : json_lines(files::read_file(log).value_or(""))) {
    auto body = json::parse(request.value("body", ""));
    if (!body || !body->is_object()) continue;
    for (const Json& m : body->value("messages", Json::array())) {
      if (!m.contains("content") || !m["content"].is_array()) continue;
      for (const Json& block : m["content"]) {
        if (block.value("type", "") != "tool_result" || block.value("tool_use_id", "") != "toolu_mcp_1") continue;
        for (const Json& part : block.value("content", Json::array())) {
          if (part.value("type", "") == "image" && part.contains("source") &&
              part["source"].value("media_type", "") == "image/jpeg" &&
              !part["source"].value("data", "").empty()) {
            image_seen = true;
          }
          if (part.value("type", "") == "text") caption = part.value("text", "");
        }
      }
    }
  }
  EXPECT_TRUE(image_seen);
  EXPECT_EQ(caption, "index.html at 800px wide (800\xc3\x97" "300 CSS px)");
  // The agent stops its tool server as it exits (an interrupt, then a termination a moment
  // later), which ends the browser with it. (Whether the profile folder is gone too depends on the
  // agent's grace period against the machine's load; the server's own endings are tested apart.)
  auto browsers_left = [&] {
    std::string found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      auto cmd = files::read_file(it->path() / "cmdline");
      if (cmd && cmd->find("--user-data-dir=" + tmp.string()) != std::string::npos) {
        found += it->path().filename().string() + " ";
      }
    }
    return found;
  };
  for (int i = 0; i < 200 && !browsers_left().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(browsers_left(), "");
}

}  // namespace
