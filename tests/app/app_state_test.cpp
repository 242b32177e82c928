/*
 * Checks that a coroutine waiting for the application state can be cancelled without harm to a
 * second waiter, which resumes once manage_state hands over a state. Both report through promises,
 * read with a time limit so that a hang fails the test.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>

#include "app_state/app_state.hpp"
#include "core/runtime.hpp"

using namespace morvane;
namespace asio = boost::asio;

TEST(AppStateWait, ACancelledWaiterStopsWaitingAndOthersStillResume) {
  core::start_runtime(2);
  auto strand = asio::make_strand(core::io());
  asio::cancellation_signal signal;
  std::promise<bool> cancelled;
  asio::co_spawn(strand, app_state::wait_state(),
                 asio::bind_cancellation_slot(
                     signal.slot(), [&](std::exception_ptr e, std::shared_ptr<app_state::AppState>) {
                       cancelled.set_value(e != nullptr);
                     }));
  std::promise<bool> resumed;
  asio::co_spawn(core::io(), app_state::wait_state(),
                 [&](std::exception_ptr e, std::shared_ptr<app_state::AppState> s) {
                   resumed.set_value(!e && s != nullptr);
                 });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A cancellation_signal is not thread-safe, so it is emitted on the strand that runs the waiter.
  // The pause above gives both coroutines time to start waiting.
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  auto f = cancelled.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(f.get());
  app_state::manage_state(std::make_shared<app_state::AppState>());
  auto r = resumed.get_future();
  ASSERT_EQ(r.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(r.get());
}
