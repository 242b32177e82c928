/*
 * Checks how published events reach two outlets: a channel with a bounded ring that subscribers
 * read, and a single window emitter called during the publish. The channel and the emitter are
 * shared by the whole process, so the tests are not independent. The channel appears with the
 * first subscription and outlives its receivers, while each test starts with the emitter cleared.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <thread>

#include "core/event_bus.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

using namespace morvane;
using events::EventReceiver;
using Kind = EventReceiver::Item::Kind;
namespace asio = boost::asio;

namespace {

class EventBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(2); }
  // The emitters capture locals of the test by reference, so none may stay set once the test body
  // has returned.
  void TearDown() override { events::set_window_emitter(nullptr); }

  // Reads messages until nothing is waiting. A lag or closed notice also ends the loop and is used
  // up by it.
  static std::vector<std::string> drain(EventReceiver& r) {
    std::vector<std::string> out;
    while (auto item = r.try_next()) {
      if (item->kind != Kind::message) break;
      out.push_back(item->text);
    }
    return out;
  }
};

TEST_F(EventBusTest, EnvelopeIsCompactNameFirstAndKeepsPayloadOrder) {
  // Neither object has its keys in alphabetical order, so a serializer that sorts them would fail
  // here.
  auto payload = *json::parse(R"({"projectId":"p1","paths":["b.html","a.html"],"z":{"y":1,"a":2}})");
  EXPECT_EQ(events::event_envelope("files-changed", payload),
            R"({"name":"files-changed","payload":{"projectId":"p1","paths":["b.html","a.html"],"z":{"y":1,"a":2}}})");
  EXPECT_EQ(events::event_envelope("x", Json()), R"({"name":"x","payload":null})");
  EXPECT_EQ(events::event_envelope("a b", Json("t\n")), R"({"name":"a b","payload":"t\n"})");
}

TEST_F(EventBusTest, PublishingNeverCreatesTheChannelAndEarlierEventsAreGone) {
  std::vector<std::string> window;
  events::set_window_emitter([&](const std::string& n, const Json&) { window.push_back(n); });
  events::publish_event("before", Json::object());
  // Holds only while nothing in this process has subscribed yet, so tests that subscribe must come
  // after this one.
  EXPECT_FALSE(events::event_channel_exists());
  EXPECT_EQ(window, std::vector<std::string>{"before"});

  auto r = events::subscribe_events();
  EXPECT_TRUE(events::event_channel_exists());
  EXPECT_FALSE(r->try_next().has_value());
  events::publish_event("after", Json(1));
  EXPECT_EQ(drain(*r), std::vector<std::string>{R"({"name":"after","payload":1})"});
}

TEST_F(EventBusTest, ChannelGetsTheEventBeforeTheWindow) {
  auto r = events::subscribe_events();
  bool channel_first = false;
  events::set_window_emitter([&](const std::string&, const Json&) {
    // Runs inside publish_event, so finding an item here proves that the channel was served first.
    auto item = r->try_next();
    channel_first = item && item->kind == Kind::message;
  });
  events::publish_event("turn-finished", Json::object());
  EXPECT_TRUE(channel_first);
}

// A subscription starts at the moment it is made: the late one misses events 0 to 4 and gets only
// 5.
TEST_F(EventBusTest, TwoSubscribersGetEveryEventOnceInOrder) {
  auto a = events::subscribe_events();
  auto b = events::subscribe_events();
  for (int i = 0; i < 5; ++i) events::publish_event("e", Json(i));
  auto late = events::subscribe_events();
  events::publish_event("e", Json(5));
  std::vector<std::string> want;
  for (int i = 0; i < 6; ++i) want.push_back(events::event_envelope("e", Json(i)));
  EXPECT_EQ(drain(*a), want);
  EXPECT_EQ(drain(*b), want);
  EXPECT_EQ(drain(*late), std::vector<std::string>{want.back()});
}

TEST_F(EventBusTest, AfterAllStreamsClosePublishingStillReachesTheWindow) {
  int window = 0;
  events::set_window_emitter([&](const std::string&, const Json&) { ++window; });
  { auto r = events::subscribe_events(); }
  events::publish_event("lost", Json::object());
  EXPECT_EQ(window, 1);
  auto r = events::subscribe_events();
  events::publish_event("kept", Json::object());
  EXPECT_EQ(drain(*r), std::vector<std::string>{R"({"name":"kept","payload":{}})"});
}

// The window refuses such a name, but that must not keep the event from the channel.
TEST_F(EventBusTest, NameWithASpaceReachesTheChannelButNotTheWindow) {
  int window = 0;
  events::set_window_emitter([&](const std::string&, const Json&) { ++window; });
  auto r = events::subscribe_events();
  events::publish_event("bad name", Json(true));
  EXPECT_EQ(window, 0);
  EXPECT_EQ(drain(*r), std::vector<std::string>{R"({"name":"bad name","payload":true})"});
}

// The ring keeps 1024 events. Of 1030 sent, 0 to 5 are overwritten, so the slow receiver first
// learns of 6 missed, then reads event 6, and 1023 remain. The fast one reads after each publish
// and never falls behind.
TEST_F(EventBusTest, SlowReceiverIsToldHowManyItLostAndGoesOnWithTheOldestKept) {
  auto slow = events::subscribe_events();
  auto fast = events::subscribe_events();
  for (int i = 0; i < 1030; ++i) {
    events::publish_event("n", Json(i));
    ASSERT_EQ(fast->try_next()->text, events::event_envelope("n", Json(i)));
  }
  auto lag = slow->try_next();
  ASSERT_TRUE(lag);
  EXPECT_EQ(lag->kind, Kind::lagged);
  EXPECT_EQ(lag->missed, 6u);
  auto first = slow->try_next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, events::event_envelope("n", Json(6)));
  EXPECT_EQ(drain(*slow).size(), 1023u);
}

TEST_F(EventBusTest, SmallRingLagAndClose) {
  auto ch = std::make_unique<events::EventChannel>(4);
  // With no receiver, send reports false.
  EXPECT_FALSE(ch->send("nobody"));
  auto r = ch->subscribe();
  // Ten messages in a ring of four leave "6" to "9", so six are missed.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(ch->send(std::to_string(i)));
  auto lag = r->try_next();
  EXPECT_EQ(lag->kind, Kind::lagged);
  EXPECT_EQ(lag->missed, 6u);
  EXPECT_EQ(r->try_next()->text, "6");
  ch.reset();
  // What was sent stays readable, then the receiver learns the channel is closed.
  EXPECT_EQ(drain(*r), (std::vector<std::string>{"7", "8", "9"}));
  // The closed notice must repeat, since drain may already have taken one.
  EXPECT_EQ(r->try_next()->kind, Kind::closed);
}

// If racing subscribers made a channel each, some receivers would stay empty. Each thread writes
// only its own slot, and the joins come before the slots are read.
TEST_F(EventBusTest, ConcurrentFirstSubscribersShareOneChannel) {
  std::vector<std::unique_ptr<EventReceiver>> receivers(8);
  std::vector<std::thread> threads;
  for (auto& slot : receivers) threads.emplace_back([&slot] { slot = events::subscribe_events(); });
  for (auto& t : threads) t.join();
  events::publish_event("one", Json(1));
  for (auto& r : receivers) EXPECT_EQ(drain(*r).size(), 1u);
}

TEST_F(EventBusTest, NextWaitsForAPublishFromAnotherThreadAndCanBeCancelled) {
  using namespace asio::experimental::awaitable_operators;
  auto r = events::subscribe_events();
  std::thread publisher([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    events::publish_event("later", Json("x"));
  });
  auto item = core::block_on(r->next());
  publisher.join();
  EXPECT_EQ(item.kind, Kind::message);
  EXPECT_EQ(item.text, R"({"name":"later","payload":"x"})");

  // Racing next() against a timer: the timer wins, the wait is cancelled, nothing is lost.
  bool timer_won = core::block_on([&]() -> asio::awaitable<bool> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(30));
    // The operator cancels whichever side loses. Index 1 is the timer, as nothing is published
    // during its 30 milliseconds.
    auto res = co_await (r->next() || t.async_wait(asio::use_awaitable));
    co_return res.index() == 1;
  }());
  EXPECT_TRUE(timer_won);
  // The receiver must still work after its cancelled wait and deliver this event.
  events::publish_event("after", Json(2));
  EXPECT_EQ(core::block_on(r->next()).text, R"({"name":"after","payload":2})");
}

}  // namespace
