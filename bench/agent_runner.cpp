// The agent runner's two hot paths.
//
// 1. send_message to the standard-input line written, with the agent already running (a `cat`
//    that reads its input). Peer in the same run: the bare asynchronous pipe write of the same
//    line to the same child. Both are driven from a plain thread through the run time, so both pay
//    the same hand-over.
// 2. The output reader over a burst of 10,000 lines that includes one 5 MB line, from the
//    scripted fake agent: every line is parsed, logged and published. Peer: reading the same
//    output line by line without handling it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent_table.hpp"
#include "agent/command_line.hpp"
#include "agent/output_reader.hpp"
#include "app/app_state.hpp"
#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/registry.hpp"

using namespace morvane;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

core::ChildProcess reading_child() {
  core::ChildOptions opt;
  opt.argv = {"cat"};
  opt.stdin_mode = core::Stdio::pipe;
  opt.kill_on_drop = true;
  return core::ChildProcess::spawn(opt);
}

asio::awaitable<void> raw_write(core::ChildProcess child, std::string line) {
  auto op = child.write_stdin(std::move(line));
  co_await std::move(op);
}

void bench_send(app::AppState& state) {
  constexpr int kRounds = 20000;
  auto child = reading_child();
  agent::RunningAgent record;
  record.child = child;
  state.agents->running.emplace("bench", std::move(record));
  std::string text = "Make the hero bolder and move the call to action above the fold.";
  std::string line = agent::user_message_line(text);

  std::vector<double> send_us, raw_us;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    core::block_on(agent::send_message(state, "bench", text));
    auto t1 = Clock::now();
    core::block_on(raw_write(child, line));
    auto t2 = Clock::now();
    if (i < 500) continue;  // warm-up
    send_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::printf("send_message to stdin line written (%d rounds): median %.1f us, p99 %.1f us\n",
              kRounds - 500, median(send_us), p99(send_us));
  std::printf("peer, bare pipe write of the same line:          median %.1f us, p99 %.1f us\n",
              median(raw_us), p99(raw_us));
  std::printf("ratio (median): %.2f\n", median(send_us) / median(raw_us));
  state.agents->running.clear();
  child.kill();
}

core::ChildProcess burst_child(const std::string& fake) {
  core::ChildOptions opt;
  opt.argv = {"bash", fake, "-p", "--input-format", "stream-json"};
  opt.env_set = {{"FAKE_CLAUDE_AGENT", "burst"}, {"FAKE_CLAUDE_HUGE", "1"}, {"FAKE_CLAUDE_LOG", "/dev/null"}};
  opt.stdin_mode = opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
  opt.kill_on_drop = true;
  auto child = core::ChildProcess::spawn(opt);
  core::block_on(raw_write(child, agent::user_message_line("go")));
  child.close_stdin();
  return child;
}

asio::awaitable<std::size_t> count_lines(core::ChildProcess child) {
  std::size_t n = 0;
  for (;;) {
    auto op = child.read_stdout_line();
    auto line = co_await std::move(op);
    if (!line) break;
    ++n;
  }
  co_return n;
}

void bench_burst(app::AppState& state, const std::string& fake) {
  constexpr int kRounds = 5;
  std::vector<double> reader_ms, peer_ms;
  std::size_t kept = 0, peer_lines = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string id = "burst" + std::to_string(round);
    auto child = burst_child(fake);
    auto t0 = Clock::now();
    core::block_on(agent::agent_stdout_reader(agent::reader_context(state, id), child, 1000 + round));
    auto t1 = Clock::now();
    reader_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::ifstream log(state.projects->chats_folder / (id + ".jsonl"));
    std::string line;
    kept = 0;
    std::size_t longest = 0;
    while (std::getline(log, line)) {
      auto v = json::parse(line);
      if (v && (*v)["type"] == "assistant") ++kept;
      longest = std::max(longest, line.size());
    }
    if (longest < 5u * 1024 * 1024) std::printf("the 5 MB line is missing (longest %zu)\n", longest);

    auto peer = burst_child(fake);
    auto t2 = Clock::now();
    peer_lines = core::block_on(count_lines(peer));
    auto t3 = Clock::now();
    peer_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  std::printf("reader over a 10,000-line burst with a 5 MB line: median %.1f ms; assistant lines "
              "kept %zu of 10001\n", median(reader_ms), kept);
  std::printf("peer, reading the same output without handling (%zu lines): median %.1f ms\n",
              peer_lines, median(peer_ms));
  std::printf("ratio (median): %.2f\n", median(reader_ms) / median(peer_ms));
}

}  // namespace

int main() {
  files::TempDir home("morvane-bench-agent-");
  ::setenv("HOME", home.path().c_str(), 1);
  core::start_runtime();
  auto state = std::make_shared<app::AppState>();
  state->data_dir = home.path() / "data";
  state->projects = projects::open_project_store(state->data_dir);
  state->agents = std::make_shared<agent::AgentTable>();
  bench_send(*state);
  bench_burst(*state, std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/fake_claude.sh");
  core::stop_runtime();
  return 0;
}
