/*
 * Holds the process's one AppState and lets coroutines wait for it. manage_state stores it, then
 * runs the callbacks wait_state queued. One mutex guards state and queue, so a waiter is either
 * queued before the state arrives or finds it there.
 */
#include "app/app_state.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <mutex>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/error.hpp"

namespace morvane::app {

namespace asio = boost::asio;

namespace {

struct Registration {
  std::mutex mu;
  std::shared_ptr<AppState> state;
  std::vector<std::function<void()>> waiters;
};

Registration& reg() {
  // Never deleted, so threads still running during exit can lock it.
  static auto* r = new Registration();
  return *r;
}

}  // namespace

void manage_state(std::shared_ptr<AppState> state) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(reg().mu);
    // The first state stays; a later call changes nothing.
    if (reg().state) return;
    reg().state = std::move(state);
    waiters.swap(reg().waiters);
  }
  // Run unlocked, since a resumed coroutine may call try_state, which takes this non-recursive
  // mutex.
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
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler) {
        std::unique_lock lock(reg().mu);
        auto resume = core::make_resumer(std::move(handler));
        // Checked again under the lock: the state may have arrived since try_state, and a callback
        // queued after manage_state's swap would never run.
        if (reg().state) {
          lock.unlock();
          resume();
          return;
        }
        reg().waiters.push_back(std::move(resume));
      },
      asio::use_awaitable);
  co_return try_state();
}

}  // namespace morvane::app
