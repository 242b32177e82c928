// The agent runner's two hot paths.
//
// 1. The `send_message` command, through the dispatcher as the interface calls it (project look-up,
//    the chat log's user record, the standard-input line), with the agent already running: a `cat`
//    that reads its input stands in for it. Peer in the same run: the bare asynchronous pipe write
//    of the same line to the same child. Both are driven from a plain thread through the run time,
//    so both pay the same hand-over.
// 2. The output reader over a burst of 10,000 lines that includes one 5 MB line. The scripted fake
//    agent writes the burst once into a file and `cat` replays it for every round, so the time is
//    the reader's and not the script's: every line is parsed, logged and published, and the chat
//    log must hold every one of them. Peer: reading the same output line by line without handling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent_table.hpp"
#include "agent/command_line.hpp"
#include "agent/output_reader.hpp"
#include "app_state/app_state.hpp"
#include "core/event_bus.hpp"
#include "commands/dispatcher.hpp"
#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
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

void bench_send(app_state::AppState& state, const std::filesystem::path& folder) {
  constexpr int kRounds = 20000;
  constexpr int kWarmup = 500;
  std::filesystem::create_directories(folder);
  const std::string id = state.projects->open_folder(folder.string()).id;
  auto child = reading_child();
  agent::RunningAgent record;
  record.child = child;
  state.agents->running.emplace(id, std::move(record));
  std::string text = "Make the hero bolder and move the call to action above the fold.";
  std::string line = agent::user_message_line(text);
  Json args = Json::object();
  args["id"] = id;
  args["text"] = text;

  std::vector<double> send_us, raw_us;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    core::block_on(commands::dispatch(state, "send_message", args));
    auto t1 = Clock::now();
    core::block_on(raw_write(child, line));
    auto t2 = Clock::now();
    if (i < kWarmup) continue;
    send_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    raw_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  std::printf("send_message command to stdin line written (%d rounds): median %.1f us, p99 %.1f us\n",
              kRounds - kWarmup, median(send_us), p99(send_us));
  std::printf("peer, bare pipe write of the same line:                  median %.1f us, p99 %.1f us\n",
              median(raw_us), p99(raw_us));
  std::printf("ratio (median): %.2f\n", median(send_us) / median(raw_us));
  state.agents->running.clear();
  child.kill();
}

// The fake agent's burst for one message, written to `file`.
void record_burst(const std::string& fake, const std::filesystem::path& file) {
  core::ChildOptions opt;
  opt.argv = {"bash", fake, "-p", "--input-format", "stream-json"};
  opt.env_set = {{"FAKE_CLAUDE_AGENT", "burst"}, {"FAKE_CLAUDE_HUGE", "1"}, {"FAKE_CLAUDE_LOG", "/dev/null"}};
  auto r = core::run_capture(opt, agent::user_message_line("go"), std::chrono::seconds(120));
  files::write_file_atomic(file, r.out);
}

core::ChildProcess burst_child(const std::filesystem::path& file) {
  core::ChildOptions opt;
  opt.argv = {"cat", file.string()};
  opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
  opt.kill_on_drop = true;
  return core::ChildProcess::spawn(opt);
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

// What the burst file holds: its lines, the assistant lines among them and the longest.
struct BurstShape {
  std::size_t lines = 0, assistant = 0, longest = 0;
};

BurstShape shape_of(const std::filesystem::path& file) {
  BurstShape shape;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    ++shape.lines;
    auto v = json::parse(line);
    if (v && (*v)["type"] == "assistant") ++shape.assistant;
    shape.longest = std::max(shape.longest, line.size());
  }
  return shape;
}

std::atomic<std::size_t> g_published{0};

void bench_burst(app_state::AppState& state, const std::filesystem::path& file) {
  constexpr int kRounds = 5;
  const BurstShape sent = shape_of(file);
  // The window's side of the event bus counts the agent's lines the reader published (the turn's
  // cost record goes out as one more event of the same name).
  events::set_window_emitter([](const std::string& name, const Json& payload) {
    if (name != "claude-event") return;
    const Json& event = payload["event"];
    if (event.is_object() && event.value("type", "") == "morvane_cost") return;
    g_published.fetch_add(1, std::memory_order_relaxed);
  });
  std::vector<double> reader_ms, peer_ms;
  std::size_t peer_lines = 0;
  bool all_kept = true;
  for (int round = 0; round < kRounds; ++round) {
    std::string id = "burst" + std::to_string(round);
    g_published = 0;
    auto child = burst_child(file);
    state.agents->own(1000 + round);  // as a launch does: the table wants this agent's output
    auto t0 = Clock::now();
    core::block_on(agent::agent_stdout_reader(agent::reader_context(app_state::agent_services(state), id), child, 1000 + round));
    auto t1 = Clock::now();
    reader_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // The chat log keeps the assistant and result lines, the huge one among them.
    BurstShape logged = shape_of(state.projects->chats_folder / (id + ".jsonl"));
    if (logged.assistant != sent.assistant || logged.longest < sent.longest ||
        g_published.load() != sent.lines) {
      all_kept = false;
      std::printf("round %d lost lines: %zu of %zu assistant lines logged, longest %zu of %zu, "
                  "%zu of %zu lines published\n", round, logged.assistant, sent.assistant,
                  logged.longest, sent.longest, g_published.load(), sent.lines);
    }

    auto peer = burst_child(file);
    auto t2 = Clock::now();
    peer_lines = core::block_on(count_lines(peer));
    auto t3 = Clock::now();
    peer_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  events::set_window_emitter(nullptr);
  std::printf("reader over a burst of %zu lines with a %.1f MB line (%d rounds): median %.1f ms; "
              "every line published and logged: %s\n", sent.lines,
              static_cast<double>(sent.longest) / (1024.0 * 1024.0), kRounds, median(reader_ms),
              all_kept ? "yes" : "NO");
  std::printf("peer, reading the same output without handling (%zu lines): median %.1f ms\n",
              peer_lines, median(peer_ms));
  std::printf("ratio (median): %.2f\n", median(reader_ms) / median(peer_ms));
}

}  // namespace

int main() {
  files::TempDir home("morvane-bench-agent-");
  ::setenv("HOME", home.path().c_str(), 1);
  core::start_runtime();
  auto state = std::make_shared<app_state::AppState>();
  state->data_dir = home.path() / "data";
  state->projects = projects::open_project_store(state->data_dir);
  state->agents = std::make_shared<agent::AgentTable>();
  bench_send(*state, home.path() / "site");
  const auto burst = home.path() / "burst.jsonl";
  record_burst(std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/fake_claude.sh", burst);
  bench_burst(*state, burst);
  core::stop_runtime();
  return 0;
}
