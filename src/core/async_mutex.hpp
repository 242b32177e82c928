// A fair asynchronous lock: a coroutine waiting for it suspends instead of blocking its thread,
// and may hold it across co_await. Waiters are served in arrival order.
#pragma once
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace morvane::core {

namespace asio = boost::asio;

// Wraps a completion handler as a copyable callable that resumes it through its own executor
// (never inline on the thread that calls it).
template <class Handler>
std::function<void()> make_resumer(Handler&& handler) {
  auto ex = asio::get_associated_executor(handler);
  auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  return [ex, h]() { asio::post(ex, [h]() mutable { std::move (*h)(); }); };
}

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (m_ != nullptr) m_->unlock();
      m_ = nullptr;
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock l(mu_);
          auto resume = make_resumer(std::move(handler));
          if (!locked_) {
            locked_ = true;
            l.unlock();
            resume();
            return;
          }
          waiters_.push_back(std::move(resume));
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // Non-waiting attempt; an empty guard when the lock is taken.
  Guard try_lock() {
    std::lock_guard l(mu_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    std::unique_lock l(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    l.unlock();
    // Ownership passes straight to the next waiter; it resumes on its own executor.
    next();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace morvane::core
