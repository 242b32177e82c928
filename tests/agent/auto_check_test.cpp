// Applying a review counts one automatic turn, also when two are applied at the same moment.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "agent/agent_table.hpp"
#include "agent/new_chat.hpp"
#include "core/runtime.hpp"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

TEST(AutoCheck, TwoConcurrentReviewsRaiseTheCountOnce) {
  core::start_runtime(2);
  agent::AgentServices services;
  services.agents = std::make_shared<agent::AgentTable>();
  agent::AgentTable& table = *services.agents;
  // Both calls queue behind a held lock, so they reach the count together; the sends fail (no
  // project list here) and leave the raised count, as a failed send does.
  auto held = table.auto_turns_mu.try_lock();
  ASSERT_TRUE(held.owns());
  auto apply = [&] {
    return boost::asio::co_spawn(core::io(),
                                 agent::apply_auto_check(services, "p1", "[Automatic check] Fix the hero."),
                                 boost::asio::use_future);
  };
  auto first = apply();
  auto second = apply();
  std::this_thread::sleep_for(200ms);
  held.release();
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(10s), std::future_status::ready);
    EXPECT_THROW(f->get(), std::exception);
  }
  auto guard = table.auto_turns_mu.try_lock();
  ASSERT_TRUE(guard.owns());
  EXPECT_EQ(table.auto_turns["p1"], 1u);
  // With the count already at 1 a further review leaves it there.
  guard.release();
  auto third = apply();
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(third.get(), std::exception);
  guard = table.auto_turns_mu.try_lock();
  EXPECT_EQ(table.auto_turns["p1"], 1u);
}

}  // namespace
