// One run of the real program (headless, reached through its web bridge) with its folders in a
// temporary home, the agent program at ~/.local/bin/claude (the real one from npm, or the scripted
// fake), and the loopback fake of the model service. Collects the event stream on a thread.
#pragma once
#include <algorithm>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/background_process.hpp"
#include "support/http_client.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

namespace morvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kAgentToken = "agent-token-0123456789abcdef";

// What /proc says of a process: its parent, its group and whether it is a zombie.
struct ProcInfo {
  pid_t pid = 0, ppid = 0, pgrp = 0;
  char state = '?';
};

inline std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = files::read_file(e.path() / "stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    ProcInfo p;
    p.pid = std::stoi(name);
    std::istringstream rest(stat->substr(close + 2));
    rest >> p.state >> p.ppid >> p.pgrp;
    out.push_back(p);
  }
  return out;
}

// Live (not zombie) processes of a process group.
inline int live_in_group(pid_t pgrp) {
  int n = 0;
  for (const auto& p : all_processes()) {
    if (p.pgrp == pgrp && p.state != 'Z') ++n;
  }
  return n;
}

inline bool wait_group_gone(pid_t pgrp, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (live_in_group(pgrp) == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return live_in_group(pgrp) == 0;
}

// Polls `done` until it holds or `limit` has passed. The answer is the last poll's, so a state
// seen once and gone by the next look (a child not yet reaped) never passes for a fault.
template <typename Done>
bool until(Done done, std::chrono::milliseconds limit, std::chrono::milliseconds every = 50ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
}

inline std::vector<std::string> process_args(pid_t pid) {
  std::vector<std::string> out;
  auto text = files::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return out;
  std::string cur;
  for (char c : *text) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

class AgentRun : public ProgramRun {
 public:
  std::unique_ptr<BackgroundProcess> model;
  std::uint16_t model_port = 0;
  // The program's process under its older name here (ProgramRun calls it proc).
  std::unique_ptr<BackgroundProcess>& app = proc;

  fs::path chats() const { return data_dir() / "chats"; }
  fs::path model_log() const { return home.path() / "model.log"; }
  fs::path fake_log() const { return home.path() / "fake-claude.log"; }

  ~AgentRun() { stop_events(); }

  static fs::path real_agent_program() {
    return fs::path(MORVANE_SOURCE_DIR) / "tests/agent/node_modules/@anthropic-ai/claude-code/bin/claude.exe";
  }

  void use_real_agent() {
    fs::create_directories(home.path() / ".local/bin");
    fs::create_symlink(real_agent_program(), home.path() / ".local/bin/claude");
  }

  void use_fake_agent() {
    fs::create_directories(home.path() / ".local/bin");
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "tests/fakes/fake_claude.sh",
                  home.path() / ".local/bin/claude");
    fs::permissions(home.path() / ".local/bin/claude", fs::perms::owner_all);
  }

  // The fake model service answering the turns of `script` in order (then "ok"). Called again,
  // it starts over with the new script on the same port. The service picks its own port and says
  // which: a port chosen here and bound later could be taken by a parallel test in between.
  void start_model(const Json& script) {
    files::write_file_atomic(home.path() / "script.json", script.dump());
    if (model) {
      auto a = http_exchange(model_port, http_request("POST", "/__script", model_port, {}, "{}"));
      ASSERT_EQ(a.status, 200) << model->stderr_text();
      return;
    }
    fs::path port_file = home.path() / "model.port";
    model = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"node", std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/model_service.mjs"},
        std::vector<std::string>{"FAKE_SCRIPT=" + (home.path() / "script.json").string(),
                                 "FAKE_LOG=" + model_log().string(), "FAKE_PORT=0",
                                 "FAKE_PORT_FILE=" + port_file.string()});
    for (int i = 0; i < 800 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(25ms);
    auto text = files::read_file(port_file);
    ASSERT_TRUE(text.has_value()) << "the fake model service did not start: " << model->stderr_text();
    model_port = static_cast<std::uint16_t>(std::stoi(*text));
    ASSERT_TRUE(can_connect(model_port)) << model->stderr_text();
  }

  void start_app(std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env = {
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "MORVANE_PORT=0",
        "MORVANE_WEB_TOKEN=" + kAgentToken,
        "ANTHROPIC_BASE_URL=http://127.0.0.1:" + std::to_string(model_port),
        "ANTHROPIC_API_KEY=dummy-key",
        "DISABLE_AUTOUPDATER=1",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
        "FAKE_CLAUDE_LOG=" + fake_log().string(),
        "CLAUDE_CONFIG_DIR", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL", "CLAUDECODE",
        "CLAUDE_CODE_ENTRYPOINT"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    ASSERT_NO_FATAL_FAILURE(start(std::move(env), true));
    start_events();
  }

  // A command through the bridge: its answer, or the test fails with the error text.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    auto a = call_raw(cmd, args);
    if (a.status != 200) {
      ADD_FAILURE() << cmd << " answered " << a.status << ": " << a.body;
      return Json();
    }
    auto v = json::parse(a.body);
    if (!v) ADD_FAILURE() << cmd << " answered no JSON: " << a.body;
    return v ? *v : Json();
  }

  HttpAnswer call_raw(const std::string& cmd, const Json& args) {
    return ProgramRun::call(cmd, args.dump(),
                            {"x-morvane-token: " + kAgentToken, "content-type: application/json"},
                            120s);
  }

  // ---- the event stream ----
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The payloads of the named event so far (for one project when given).
  std::vector<Json> payloads(const std::string& name, const std::string& project = "") {
    std::vector<Json> out;
    for (const auto& e : events()) {
      if (e["name"] != name) continue;
      if (!project.empty() && e["payload"].value("projectId", "") != project) continue;
      out.push_back(e["payload"]);
    }
    return out;
  }

  // Waits until the named event has come `count` times in all (for the project).
  bool wait_count(const std::string& name, std::size_t count, const std::string& project = "",
                  std::chrono::milliseconds limit = 90s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) {
        if (e["name"] == name && (project.empty() || e["payload"].value("projectId", "") == project)) ++n;
      }
      return n >= count;
    });
  }

  // Direct children of the program: its agents (and short runs such as a summary); with the
  // window shown, the web view's own processes are not counted, nor the headless browser that
  // renders thumbnails (it stays a few seconds after a turn's picture for the next one).
  std::vector<pid_t> agent_pids() {
    std::vector<pid_t> out;
    for (const auto& p : all_processes()) {
      if (p.ppid != proc->pid() || p.state == 'Z') continue;
      auto args = process_args(p.pid);
      if (!args.empty() && args[0].find("WebKit") != std::string::npos) continue;
      if (std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.find("morvane-chrome-") != std::string::npos;
          })) {
        continue;
      }
      out.push_back(p.pid);
    }
    return out;
  }

  // The one agent process of the run, waiting a little for it to appear.
  pid_t the_agent() {
    for (int i = 0; i < 100; ++i) {
      auto pids = agent_pids();
      if (pids.size() == 1) return pids[0];
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "not exactly one agent process";
    return -1;
  }

  std::vector<Json> chat_log(const std::string& id) {
    std::vector<Json> out;
    std::ifstream in(chats() / (id + ".jsonl"));
    std::string line;
    while (std::getline(in, line)) {
      if (auto v = json::parse(line)) out.push_back(*v);
    }
    return out;
  }

  std::vector<Json> model_requests() {
    std::vector<Json> out;
    std::ifstream in(model_log());
    std::string line;
    while (std::getline(in, line)) {
      if (auto v = json::parse(line)) out.push_back(*v);
    }
    return out;
  }

 private:
  void start_events() {
    conn_ = std::make_unique<HttpConnection>(port);
    conn_->send(http_request("GET", "/__morvane/events?token=" + kAgentToken, port));
    auto head = conn_->read_head();
    ASSERT_EQ(head.status, 200);
    reader_ = std::thread([this] {
      while (!stop_) {
        auto frame = conn_->next_frame(200ms);
        if (!frame) continue;
        auto at = frame->find("data: ");
        if (at == std::string::npos) continue;
        auto v = json::parse(std::string_view(*frame).substr(at + 6));
        if (!v) continue;
        std::lock_guard lock(mu_);
        events_.push_back(std::move(*v));
        cv_.notify_all();
      }
    });
    // The stream is open once the bridge has subscribed; a short pause lets it do so.
    std::this_thread::sleep_for(100ms);
  }

  void stop_events() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  std::unique_ptr<HttpConnection> conn_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

}  // namespace morvane::test
