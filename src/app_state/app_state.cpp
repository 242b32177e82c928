/*
 * Keeps one process-wide AppState behind a mutex and hands it out as a reference or an exception,
 * as a pointer or null, or through a coroutine that suspends until registration. manage_state
 * stores the pointer and then runs the callbacks left by suspended coroutines, each of which wakes
 * its coroutine on that coroutine's own executor. The stored pointer is never replaced or cleared
 * here, which is what lets state() return a bare reference.
 */
#include "app_state/app_state.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <mutex>
#include <vector>

#include "core/async_mutex.hpp"
#include "agent/agent_table.hpp"
#include "core/error.hpp"

namespace morvane::app_state {

namespace asio = boost::asio;

namespace {

struct Registration {
  std::mutex mu;
  std::shared_ptr<AppState> state;
  std::vector<std::function<void()>> waiters;
};

Registration& reg() {
  // Allocated once and never deleted, so code still running during static destruction finds a live
  // mutex.
  static auto* r = new Registration();
  return *r;
}

}  // namespace

agent::AgentServices agent_services(const AppState& state) {
  agent::AgentServices out;
  out.data_dir = state.data_dir;
  out.agents = state.agents;
  out.projects = state.projects;
  out.stores = state.stores;
  return out;
}

projects::ProjectRegistry& project_list(AppState& state) {
  if (!state.projects) throw Error("the project list isn't open");
  return *state.projects;
}

void manage_state(std::shared_ptr<AppState> state) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(reg().mu);
    if (reg().state) return;
    reg().state = std::move(state);
    // Taken out under the lock but run after it is released, so no callback runs with mu held.
    waiters.swap(reg().waiters);
  }
  for (auto& w : waiters) w();
}

AppState& state() {
  std::lock_guard lock(reg().mu);
  if (!reg().state) throw Error("state() called before manage() for morvane_lib::AppState");
  return *reg().state;
}

std::shared_ptr<AppState> try_state() {
  std::lock_guard lock(reg().mu);
  return reg().state;
}

asio::awaitable<std::shared_ptr<AppState>> wait_state() {
  if (auto s = try_state()) co_return s;
  // A timer that never expires on its own is the wake-up: registration cancels it on the
  // waiter's executor. A waiter that is cancelled itself (its client went away) stops waiting.
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(reg().mu);
    // Checked again under the lock: had manage_state run since the first look, the waiters would
    // already be swapped out and a callback added now would never run.
    if (reg().state) co_return reg().state;
    reg().waiters.push_back([ex, wake] { asio::post(ex, [wake] { wake->cancel(); }); });
  }
  for (;;) {
    boost::system::error_code ec;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Looked at before the cancellation state, so a coroutine both registered for and cancelled
    // still gets its state.
    if (auto s = try_state()) co_return s;
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
}

}  // namespace morvane::app_state
