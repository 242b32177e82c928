#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include "app_state/app_state.hpp"
#include "core/async_mutex.hpp"
#include "core/runtime.hpp"

using namespace morvane;
namespace asio = boost::asio;

class RuntimeEnv : public ::testing::Environment {
 public:
  void SetUp() override { core::start_runtime(4); }
};
static auto* const runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

TEST(AsyncMutex, SerialisesHoldersAcrossAwaitsWithoutBlockingThreads) {
  core::AsyncMutex mu;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      auto guard = co_await mu.lock();
      int now = ++inside;
      max_inside = std::max(max_inside.load(), now);
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(200));
      co_await t.async_wait(asio::use_awaitable);
      --inside;
    }
    ++done;
  };
  core::block_on([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 8; ++i) asio::co_spawn(core::io(), worker(), asio::detached);
    co_return;
  }());
  for (int i = 0; i < 500 && done < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done, 8);
  EXPECT_EQ(max_inside, 1);
}

TEST(RunBlocking, ReturnsValuesAndCarriesExceptions) {
  EXPECT_EQ(core::block_on(core::run_blocking([] { return 41 + 1; })), 42);
  EXPECT_THROW(core::block_on(core::run_blocking([]() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

TEST(AppState, WaitersResumeWhenStateIsRegistered) {
  std::atomic<bool> resumed{false};
  asio::co_spawn(core::io(), [&]() -> asio::awaitable<void> {
    auto s = co_await app_state::wait_state();
    resumed = s != nullptr;
  }, asio::detached);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(resumed);
  EXPECT_THROW(app_state::state(), std::exception);
  app_state::manage_state(std::make_shared<app_state::AppState>());
  for (int i = 0; i < 200 && !resumed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(resumed);
}

// A task handed to another strand: its result and its failure come back to the caller, and the
// caller's cancellation reaches it there. Given up over and over just as it ends on the other
// strand, a cancellation that arrives too late finds nothing to cancel (the plain hand-over of
// the asynchronous library crashed here within seconds).
TEST(RunOn, HandsBackResultsAndFailuresAndCarriesCancellationsSafely) {
  using namespace asio::experimental::awaitable_operators;
  auto strand = asio::make_strand(core::io());
  auto wait = [](std::chrono::microseconds d) -> asio::awaitable<int> {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return ec ? -1 : 1;
  };
  auto fail = []() -> asio::awaitable<int> {
    throw std::runtime_error("the step failed");
    co_return 0;
  };
  EXPECT_EQ(core::block_on(core::run_on(strand, wait(std::chrono::microseconds(10)))), 1);
  EXPECT_THROW(core::block_on(core::run_on(strand, fail())), std::runtime_error);

  // A long wait on the other strand, given up by the caller after 20 ms: it ends at once.
  auto given_up = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    auto r = co_await (core::run_on(strand, wait(std::chrono::seconds(30))) ||
                       t.async_wait(asio::use_awaitable));
    co_return r.index();
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(core::block_on(given_up()), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  // Many tasks at once, each racing three steps on a strand of its own against its time limit.
  std::atomic<int> done{0};
  auto racer = [&](int i) -> asio::awaitable<void> {
    auto other = asio::make_strand(core::io());
    auto steps = [&](std::chrono::microseconds d) -> asio::awaitable<void> {
      for (int k = 0; k < 3; ++k) co_await core::run_on(other, wait(d));
    };
    asio::steady_timer t(co_await asio::this_coro::executor,
                         std::chrono::microseconds(100 + (i % 7) * 30));
    co_await (steps(std::chrono::microseconds(40 + i % 5 * 10)) || t.async_wait(asio::use_awaitable));
    ++done;
  };
  core::block_on([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 20000; ++i) {
      core::spawn_detached(core::io(), racer(i), "a race");
      while (i - done > 64) co_await core::pause(std::chrono::milliseconds(1));
    }
    while (done < 20000) co_await core::pause(std::chrono::milliseconds(1));
  }());
  EXPECT_EQ(done, 20000);
}
