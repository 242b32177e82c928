// The event-stream loop with a recording writer and a short keep-alive time.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/event_bus.hpp"
#include "bridge/routes.hpp"
#include "core/runtime.hpp"

using namespace morvane;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

class Recorder : public net::StreamWriter {
 public:
  asio::awaitable<void> write(std::string_view data) override {
    std::lock_guard lock(mu);
    pieces.emplace_back(data);
    co_return;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(pieces, {});
  }
  std::mutex mu;
  std::vector<std::string> pieces;
};

// Runs stream_events on the run time until stop() cancels it.
class Stream {
 public:
  Stream(events::EventChannel& ch, std::chrono::milliseconds keep_alive) : rx(ch.subscribe()) {
    auto strand = asio::make_strand(core::io());
    asio::co_spawn(strand, bridge::stream_events(*rx, out, keep_alive),
                   asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e) {
                     ended_by_error = e != nullptr;
                     done.set_value();
                   }));
    strand_ = strand;
  }
  // Cancels the loop at its wait, as a client disconnect does; true when it ended.
  bool stop() {
    asio::post(strand_, [this] { signal.emit(asio::cancellation_type::terminal); });
    return done_f.wait_for(5s) == std::future_status::ready;
  }
  bool finished_within(std::chrono::milliseconds t) {
    return done_f.wait_for(t) == std::future_status::ready;
  }
  // The loop refers to this object: it is ended before the object goes, also when a test stops
  // early on a failed assertion.
  ~Stream() {
    if (!finished_within(0ms)) stop();
  }

  std::unique_ptr<events::EventReceiver> rx;
  Recorder out;
  asio::cancellation_signal signal;
  std::promise<void> done;
  std::future<void> done_f = done.get_future();
  bool ended_by_error = false;
  asio::strand<asio::io_context::executor_type> strand_{core::io().get_executor()};
};

class EventStreamLoop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core::start_runtime(2); }
};

TEST(EventFrame, OneDataLinePerLine) {
  EXPECT_EQ(bridge::event_frame(R"({"name":"a","payload":1})"),
            "data: {\"name\":\"a\",\"payload\":1}\n\n");
  EXPECT_EQ(bridge::event_frame("one\ntwo"), "data: one\ndata: two\n\n");
  EXPECT_EQ(bridge::event_frame(""), "data: \n\n");
}

TEST_F(EventStreamLoop, MessagesBecomeFramesAndLagIsSkippedSilently) {
  events::EventChannel ch(4);
  Stream s(ch, 10s);
  for (int i = 0; i < 10; ++i) ch.send("m" + std::to_string(i));  // sent faster than it can read?
  std::vector<std::string> got;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       (got.empty() || got.back() != "data: m9\n\n") && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    for (auto& g : s.out.take()) got.push_back(std::move(g));
  }
  ASSERT_FALSE(got.empty());
  // Frames only, in order, ending with the last message; nothing else is written.
  for (const auto& g : got) EXPECT_EQ(g.rfind("data: m", 0), 0u) << g;
  EXPECT_EQ(got.back(), "data: m9\n\n");
  EXPECT_TRUE(s.stop());
}

TEST_F(EventStreamLoop, KeepAliveOnlyWhenIdle) {
  using clock = std::chrono::steady_clock;
  constexpr auto interval = 300ms;
  events::EventChannel ch(1024);
  Stream s(ch, interval);
  // Busy: a message every 20 ms for 0.6 s, so no keep-alive is due. A busy machine can hold this
  // thread past the interval between two sends; a keep-alive is then due, one per whole interval
  // of such a gap, and no more. Each send happened between the times read just before and just
  // after it, so a gap is at most from the time before one send to the time after the next (and
  // the last gap runs to the moment the output is taken).
  std::size_t allowed = 0;
  std::optional<clock::time_point> before_last;
  const auto count_gap = [&](clock::time_point until) {
    if (before_last) allowed += static_cast<std::size_t>((until - *before_last) / interval);
  };
  for (int i = 0; i < 30; ++i) {
    const auto before = clock::now();
    ch.send("busy");
    count_gap(clock::now());
    before_last = before;
    std::this_thread::sleep_for(20ms);
  }
  auto busy_out = s.out.take();
  count_gap(clock::now());
  std::size_t keep_alives = 0;
  for (const auto& g : busy_out) {
    if (g == ":\n\n") {
      ++keep_alives;
    } else {
      EXPECT_EQ(g, "data: busy\n\n");
    }
  }
  EXPECT_LE(keep_alives, allowed);
  // Idle: comments follow, one per interval: at least one arrives, and no more than the time
  // waited holds intervals (plus the one that may have been due as the wait began).
  const auto idle_from = clock::now();
  std::vector<std::string> idle;
  while (clock::now() - idle_from < 700ms || (idle.empty() && clock::now() - idle_from < 10s)) {
    std::this_thread::sleep_for(10ms);
    for (auto& g : s.out.take()) idle.push_back(std::move(g));
  }
  const auto waited = clock::now() - idle_from;
  ASSERT_GE(idle.size(), 1u);
  ASSERT_LE(idle.size(), static_cast<std::size_t>(waited / interval) + 1);
  for (const auto& g : idle) EXPECT_EQ(g, ":\n\n");
  EXPECT_TRUE(s.stop());
}

TEST_F(EventStreamLoop, EndsWhenTheChannelCloses) {
  auto ch = std::make_unique<events::EventChannel>(8);
  Stream s(*ch, 10s);
  ch->send("last");
  ch.reset();
  EXPECT_TRUE(s.finished_within(5s));
  EXPECT_FALSE(s.ended_by_error);
  EXPECT_EQ(s.out.take(), std::vector<std::string>{"data: last\n\n"});
}

TEST_F(EventStreamLoop, CancellationEndsTheWait) {
  events::EventChannel ch(8);
  Stream s(ch, 10s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(s.stop());
  EXPECT_TRUE(s.ended_by_error);
}

}  // namespace
