#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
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
