// A `morvane --mcp` for tests of the page tools: tool calls as JSON-RPC lines, a private temporary
// folder for the browser's profile folders, and a look at the browser processes it runs.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "mcp/mcp_process.hpp"
#include "support/support.hpp"

namespace morvane::test {

// A running headless browser: its process id and profile folder.
struct BrowserProcess {
  int pid = 0;
  std::filesystem::path profile;
};

// Every process id in /proc, in its order.
inline std::vector<int> process_ids() {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) out.push_back(std::stoi(name));
  }
  return out;
}

// The live (not zombie) children of `parent`, in /proc's order.
inline std::vector<int> children_of(int parent) {
  std::vector<int> out;
  for (int pid : process_ids()) {
    auto stat = files::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size()) continue;
    if ((*stat)[close + 2] == 'Z') continue;
    if (std::atoi(stat->c_str() + close + 4) == parent) out.push_back(pid);
  }
  return out;
}

// Live (not zombie) children of `parent` whose command line names a profile folder.
inline std::vector<BrowserProcess> browsers_of(int parent) {
  namespace fs = std::filesystem;
  std::vector<BrowserProcess> out;
  for (int child : children_of(parent)) {
    const std::string name = std::to_string(child);
    auto cmd = files::read_file("/proc/" + name + "/cmdline");
    if (!cmd) continue;
    const std::string flag = "--user-data-dir=";
    auto at = cmd->find(flag);
    if (at == std::string::npos) continue;
    // Arguments end at a NUL, or at a space where the browser has rewritten its title.
    auto end = cmd->find_first_of(std::string_view("\0 ", 2), at);
    if (end == std::string::npos) end = cmd->size();
    fs::path profile = cmd->substr(at + flag.size(), end - at - flag.size());
    bool known = false;
    for (auto& b : out) {
      if (b.profile != profile) continue;
      known = true;
      b.pid = std::min(b.pid, std::stoi(name));
    }
    if (!known) out.push_back({std::stoi(name), profile});
  }
  return out;
}

// Live (not zombie) processes whose environment holds `entry` ("K=V"): whatever a server started
// with that environment and what those started in turn, however they were started (a browser's
// helpers need not name its profile folder in their arguments).
inline std::vector<int> processes_with_environment(const std::string& entry) {
  std::vector<int> out;
  for (int pid : process_ids()) {
    if (!process_runs(pid)) continue;
    auto environment = files::read_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) continue;
    for (std::size_t at = 0; at < environment->size();) {
      std::size_t end = environment->find('\0', at);
      if (end == std::string::npos) end = environment->size();
      if (std::string_view(*environment).substr(at, end - at) == entry) {
        out.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

// Entries of `folder` whose names begin with the browser's profile prefix.
inline std::vector<std::string> profile_folders_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string n = e.path().filename().string();
    if (n.rfind("morvane-chrome", 0) == 0) out.push_back(n);
  }
  return out;
}

class ToolServer {
 public:
  // Serves `project` (its own page server unless `args` name a base) with the browser's profile
  // folders in a temporary folder of the test's own.
  explicit ToolServer(const std::filesystem::path& project, std::vector<std::string> args = {})
      : tmp_(std::make_unique<files::TempDir>("morvane-mcp-tmp-")),
        cache_(std::make_unique<files::TempDir>("morvane-mcp-cache-")) {
    args.insert(args.begin(), {"--dir", project.string()});
    process_ = std::make_unique<McpProcess>(McpProcess::Options{
        .args = args,
        .env = {"TMPDIR=" + tmp_->path().string(), "XDG_CACHE_HOME=" + cache_->path().string()}});
    process_->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    auto line = process_->read_line();
    EXPECT_TRUE(line && line->find(R"("serverInfo")") != std::string::npos) << line.value_or("");
  }

  // Ends the server as the agent does, by closing its input, so that its browser has ended and its
  // profile folder is gone before the test's folders are removed; one that doesn't end in time is
  // killed.
  ~ToolServer() {
    if (process_->reaped()) return;
    process_->close_stdin();
    process_->wait(std::chrono::seconds(10));
  }
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  McpProcess& process() { return *process_; }
  const std::filesystem::path& tmp() const { return tmp_->path(); }

  // Sends a tools/call without waiting for the reply.
  void send_call(const std::string& tool, const Json& arguments) {
    Json req = Json::object();
    req["jsonrpc"] = "2.0";
    req["id"] = ++id_;
    req["method"] = "tools/call";
    req["params"] = Json::object({{"name", tool}, {"arguments", arguments}});
    process_->send(json::compact(req));
  }

  // The reply's result of the call sent last.
  Json read_result() {
    auto line = process_->read_line(std::chrono::seconds(120));
    if (!line) {
      ADD_FAILURE() << "no reply; stderr: " << process_->stderr_text();
      return Json::object();
    }
    auto reply = json::parse(*line);
    if (!reply || !reply->contains("result") || (*reply)["id"] != id_) {
      ADD_FAILURE() << "unexpected reply: " << *line;
      return Json::object();
    }
    return (*reply)["result"];
  }

  Json call(const std::string& tool, const Json& arguments = Json::object()) {
    send_call(tool, arguments);
    return read_result();
  }

  // The text of a one-text result (successful or not).
  static std::string text_of(const Json& result) {
    const Json& content = result.value("content", Json::array());
    if (content.empty() || !content.back().is_object()) return {};
    return content.back().value("text", "");
  }

  std::vector<BrowserProcess> browsers() { return browsers_of(process_->pid()); }

 private:
  std::unique_ptr<files::TempDir> tmp_;
  std::unique_ptr<files::TempDir> cache_;
  std::unique_ptr<McpProcess> process_;
  int id_ = 0;
};

}  // namespace morvane::test
