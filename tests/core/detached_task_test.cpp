// Tasks that nobody awaits, and tasks cancelled while they run: whatever they let out, the program
// goes on, and a failure is told on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"

using namespace morvane;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Standard error goes to a file while it lives.
class StderrToFile {
 public:
  StderrToFile() : dir_("morvane-stderr-") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open((dir_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const { return files::read_file(dir_.path() / "err").value_or(""); }
  // Waits (at most 10 s) until `line` has been written.
  bool shows(const std::string& line) const {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      if (text().find(line) != std::string::npos) return true;
    }
    return false;
  }

 private:
  files::TempDir dir_;
  int saved_ = -1;
};

// A task whose owner cancels it while it runs (on its own thread, as a caller on the same
// executor does); it catches the cancellation at its next wait and ends as if nothing happened.
asio::awaitable<int> cancelled_and_ending_anyway(asio::cancellation_signal* owner) {
  owner->emit(asio::cancellation_type::terminal);
  try {
    co_await core::pause(1ms);
  } catch (const boost::system::system_error&) {
    // given up quietly: the answer so far stands
  }
  co_return 7;
}

// Starts the task with a cancellation of its own; the future gets what its handler was given.
std::future<int> spawn_with_cancel(asio::awaitable<int> (*make)(asio::cancellation_signal*),
                                     bool cleanly) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto got = std::make_shared<std::promise<int>>();
  auto result = got->get_future();
  asio::post(core::io(), [signal, got, make, cleanly] {
    auto task = make(signal.get());
    auto handler = asio::bind_cancellation_slot(
        signal->slot(), [signal, got](std::exception_ptr e, int value) {
          got->set_value(e ? -1 : value);
        });
    if (cleanly) {
      asio::co_spawn(core::io(), core::ending_cleanly(std::move(task)), std::move(handler));
    } else {
      asio::co_spawn(core::io(), std::move(task), std::move(handler));
    }
  });
  return result;
}

// The run time still answers (on every one of its threads).
bool runtime_answers() {
  for (int i = 0; i < 16; ++i) {
    auto one = []() -> asio::awaitable<int> {
      co_await core::pause(1ms);
      co_return 1;
    };
    if (core::block_on(one()) != 1) return false;
  }
  return true;
}

TEST(Tasks, ACancelledTaskThatEndsAnywayNeverEndsTheProgram) {
  core::start_runtime(4);
  {
    // Spawned as it is: the spawn's last step throws the cancellation outside the task; the
    // run time tells it and goes on.
    StderrToFile err;
    auto lost = spawn_with_cancel(cancelled_and_ending_anyway, false);
    EXPECT_TRUE(err.shows("[morvane] a task failed: co_await: Operation canceled")) << err.text();
    EXPECT_TRUE(runtime_answers());
  }
  {
    // Through ending_cleanly its answer reaches its owner and nothing is told.
    StderrToFile err;
    auto answer = spawn_with_cancel(cancelled_and_ending_anyway, true);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), 7);
    EXPECT_TRUE(runtime_answers());
    EXPECT_EQ(err.text(), "");
  }
}

TEST(Tasks, ADetachedTaskThatFailsIsToldByNameAndTheProgramGoesOn) {
  core::start_runtime(4);
  StderrToFile err;
  struct Case {
    std::string what;
    asio::awaitable<void> (*body)();
    std::string told;
  };
  const std::vector<Case> cases = {
      {"the first task",
       []() -> asio::awaitable<void> {
         co_await core::pause(1ms);
         throw Error("couldn't do it", {"a cause"});
       },
       "[morvane] the first task failed: couldn't do it: a cause\n"},
      {"the second task",
       []() -> asio::awaitable<void> {
         throw std::runtime_error("thrown before any wait");
         co_return;
       },
       "[morvane] the second task failed: thrown before any wait\n"},
  };
  for (const auto& c : cases) core::spawn_detached(core::io(), c.body(), c.what);
  for (const auto& c : cases) EXPECT_TRUE(err.shows(c.told)) << err.text();
  EXPECT_TRUE(runtime_answers());
}

// A detached task that its owner cancels while it runs, and that ends anyway, is not a failure.
TEST(Tasks, ADetachedTaskCancelledWhileItRunsEndsQuietly) {
  core::start_runtime(4);
  StderrToFile err;
  asio::cancellation_signal signal;
  std::promise<void> ended;
  auto body = [](asio::cancellation_signal* owner, std::promise<void>* ended) -> asio::awaitable<void> {
    owner->emit(asio::cancellation_type::terminal);
    try {
      co_await core::pause(1ms);
    } catch (const boost::system::system_error&) {
    }
    ended->set_value();
  };
  asio::post(core::io(), [&] {
    core::spawn_detached(core::io(), body(&signal, &ended), "the cancelled task", signal.slot());
  });
  ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(runtime_answers());
  EXPECT_EQ(err.text(), "");
}

}  // namespace
