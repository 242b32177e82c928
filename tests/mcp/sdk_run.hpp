// The real MCP client library (sdk_client.mjs) against `morvane --mcp`, in a D-Bus session and a
// throw-away keyring of its own that hold exactly the keys a test gives, so no other test's keys
// are seen and none are touched. Used by the tool tests that need provider keys.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/support.hpp"

namespace morvane::test {

// The client's JSON report from its standard output (dbus-run-session may write a note before
// it); expects it to parse and the client to end well.
inline Json sdk_report(const RunResult& r) {
  auto at = r.out.find('{');
  auto report = json::parse(at == std::string::npos ? "" : r.out.substr(at));
  EXPECT_TRUE(report.has_value()) << "exit " << r.exit_code << "\n" << r.out << "\n" << r.err;
  if (!report) return Json::object();
  EXPECT_EQ(r.exit_code, 0) << report->value("error", "");
  return *report;
}

inline std::string sdk_client_script() {
  return (std::filesystem::path(MORVANE_TEST_DIR) / "sdk_client.mjs").string();
}

// Runs the client with `steps` (a JSON array as text) against a tool server for `project`, with
// `env` added to the environment. The client's report.
inline Json run_sdk_client(const std::filesystem::path& project, const std::string& steps,
                           const std::vector<std::string>& env = {}) {
  return sdk_report(run_program({"node", sdk_client_script(), morvane_binary().string(),
                                 project.string(), steps},
                                "", env, std::chrono::seconds(240)));
}

// The same in a D-Bus session and keyring of the run's own, with `keys` (provider id -> key)
// stored there first; the tool server's standard error must stay empty.
inline Json run_sdk_client_with_keys(const std::filesystem::path& project, const Json& steps,
                                     const std::map<std::string, std::string>& keys,
                                     std::vector<std::string> env) {
  std::string store;
  for (const auto& [id, key] : keys) {
    store += "printf %s \"$KEY_" + id + "\" | secret-tool store --label=" + id +
             " xdg:schema com.morvane.Credential service Morvane account " + id + " || exit 3; ";
    env.push_back("KEY_" + id + "=" + key);
  }
  std::vector<std::string> argv = {
      "dbus-run-session", "--", "bash", std::string(MORVANE_SOURCE_DIR) + "/scripts/with-keyring.sh",
      "sh", "-c", store + "exec node \"$0\" \"$1\" \"$2\" \"$3\"", sdk_client_script(),
      morvane_binary().string(), project.string(), json::compact(steps)};
  Json report = sdk_report(run_program(argv, "", env, std::chrono::seconds(240)));
  EXPECT_EQ(report.value("serverStderr", Json()), "");
  return report;
}

}  // namespace morvane::test
