#include "app/run_modes.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "agent/agent_table.hpp"
#include "app_state/app_state.hpp"
#include "app/setup.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/runtime.hpp"
#include "mcp/server.hpp"
#include "render/launch.hpp"

namespace morvane::app {

namespace {

// How long the tool server's run time may take to stop once serving has ended.
constexpr auto kStopLimit = std::chrono::seconds(2);

}  // namespace

void raise_open_file_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool wants_mcp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--mcp") return true;
  }
  return false;
}

int run_mcp_mode(const std::vector<std::string>& args) {
  try {
    core::start_runtime();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane mcp: %s\n", error_text(e).c_str());
    return 101;
  }
  // Profile folders of browsers whose starters were killed before they could delete them.
  render::remove_orphaned_profiles();
  try {
    core::block_on(mcp::serve_mcp(args));
  } catch (...) {
    std::string line = "morvane mcp: " + error_text(std::current_exception()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // A call abandoned at an interrupt may still hold a run-time or blocking-pool thread; the
  // browser is gone by now, so the process ends even if stopping the run time would wait for it.
  std::fflush(stdout);
  std::thread([] {
    std::this_thread::sleep_for(kStopLimit);
    std::_Exit(0);
  }).detach();
  core::stop_runtime();
  return 0;
}

int run_headless_mode() {
  // The stop signals are blocked before any thread starts, so every thread inherits the mask and
  // the only taker is the sigwait below: a signal can never end the process on some worker thread
  // before its agents are stopped.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  core::start_runtime();
  render::remove_orphaned_profiles();
  try {
    setup_app();
  } catch (...) {
    std::string line = "Failed to setup app: error encountered during setup hook: " +
                       error_text(std::current_exception()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }
  // Serve until a signal ends the process.
  int sig = 0;
  sigwait(&set, &sig);
  end_program(0);
}

void end_program(int code) {
  if (auto state = app_state::try_state(); state && state->agents) {
    agent::kill_agents_at_exit(*state->agents);
  }
  core::kill_owned_trees_at_exit();
  // Also the launcher's exit hook's work, which the _Exit below skips.
  render::end_browsers_at_exit();
  files::remove_partials_at_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

namespace {

struct StartMark {
  std::atomic<const char*> name{nullptr};
  double epoch_ms = 0;
};

constexpr std::size_t kMaxMarks = 32;
std::array<StartMark, kMaxMarks> g_start_marks;
std::atomic<std::size_t> g_start_mark_count{0};

}  // namespace

void mark_start(const char* name) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  const std::size_t n = g_start_mark_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n && i < kMaxMarks; ++i) {
    const char* known = g_start_marks[i].name.load(std::memory_order_acquire);
    if (known && std::strcmp(known, name) == 0) return;
  }
  const std::size_t slot = g_start_mark_count.fetch_add(1, std::memory_order_acq_rel);
  if (slot >= kMaxMarks) return;
  g_start_marks[slot].epoch_ms = ms;
  g_start_marks[slot].name.store(name, std::memory_order_release);
}

std::string start_marks_json() {
  Json out = Json::object();
  const std::size_t n = std::min(g_start_mark_count.load(std::memory_order_acquire), kMaxMarks);
  for (std::size_t i = 0; i < n; ++i) {
    const char* name = g_start_marks[i].name.load(std::memory_order_acquire);
    if (name && !out.contains(name)) out[name] = g_start_marks[i].epoch_ms;
  }
  return out.dump();
}

}  // namespace morvane::app
