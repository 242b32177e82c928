#include "core/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace morvane::core {

namespace {

struct Runtime {
  asio::io_context ctx;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  std::mutex mu;
};

Runtime& runtime() {
  static Runtime* rt = new Runtime();  // lives to the end of the process
  return *rt;
}

// Runs the context on this worker until it is stopped. io_context::run passes on an exception that
// a handler let out (the spawn of a task can, see ending_cleanly); it is reported and the worker
// runs on, since ending here would end the whole program.
void run_worker(asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (...) {
      report_error("a task failed", std::current_exception());
    }
  }
}

}  // namespace

asio::io_context& io() { return runtime().ctx; }

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(
      std::max(4u, std::thread::hardware_concurrency() * 2));
  return *pool;
}

void start_runtime(unsigned threads) {
  Runtime& rt = runtime();
  std::lock_guard lock(rt.mu);
  if (!rt.threads.empty()) return;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  rt.ctx.restart();
  rt.guard.emplace(rt.ctx.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    rt.threads.emplace_back([&rt] { run_worker(rt.ctx); });
  }
}

void stop_runtime() {
  Runtime& rt = runtime();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(rt.mu);
    rt.guard.reset();
    rt.ctx.stop();
    threads.swap(rt.threads);
  }
  for (auto& t : threads) {
    if (t.get_id() != std::this_thread::get_id()) t.join();
    else t.detach();
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace morvane::core
