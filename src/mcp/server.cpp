#include "mcp/server.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "core/error.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/page_server.hpp"
#include "mcp/stdio.hpp"
#include "tools/tool_context.hpp"

namespace morvane::mcp {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The value after the first argument that equals `name` exactly; nothing when the option is
// missing or is the last argument.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

// The console interrupt: SIGINT, and SIGTERM and SIGHUP with which agents stop their tool
// servers. When the listener can't be installed, every wait completes at once.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(asio::any_io_executor executor) {
    try {
      signals_.emplace(executor, SIGINT, SIGTERM, SIGHUP);
    } catch (...) {
      signals_.reset();
    }
  }

  asio::awaitable<void> wait() {
    if (!signals_) co_return;
    co_await signals_->async_wait(asio::use_awaitable);
  }

 private:
  std::optional<asio::signal_set> signals_;
};

// The next line, or the failure to read one, as a value: the race with the interrupt below takes
// the first operation that succeeds, so a read error must not count as a failure there.
struct ReadOutcome {
  std::optional<std::string> line;
  std::exception_ptr error;
};

asio::awaitable<ReadOutcome> read_line(LineReader& reader) {
  ReadOutcome outcome;
  try {
    outcome.line = co_await reader.next_line();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// One tool call answered by a task of its own on the server's strand, so that the loop goes on
// reading, answering and starting other calls, and can stop waiting for it (an interrupt, the end
// of input) without waiting for the call to give up.
struct RunningRequest {
  asio::cancellation_signal cancel;
  bool alongside = false;  // never touches the kept browser
  bool finished = false;
  std::optional<std::string> reply;
  std::exception_ptr error;
};

// Wakes the loop when a running call has finished. Everything runs on the server's strand, so a
// wake-up that comes while the loop is busy elsewhere is kept until its next wait.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}
  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  asio::awaitable<void> wait() {
    if (!pending_) {
      auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
    }
    pending_ = false;
  }

 private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

asio::awaitable<void> answer(std::shared_ptr<RunningRequest> request, std::string line,
                             std::shared_ptr<tools::ToolContext> ctx, std::shared_ptr<Wakeup> wake) {
  try {
    request->reply = co_await handle_line(line, *ctx);
  } catch (...) {
    request->error = std::current_exception();
  }
  request->finished = true;
  wake->notify();
}

// How many tool calls run at once. Calls of tools that may use the kept browser run one at a
// time among these; the others (image and video generation, which wait minutes on outside
// services) run alongside them and each other.
constexpr std::size_t kMaxRunning = 4;

// How long abandoned calls get to unwind once the browser is gone and they have been told to stop.
constexpr auto kAbandonLimit = std::chrono::milliseconds(1500);

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// How long the requests still running or waiting when the input ends may take to be answered.
constexpr auto kInputEndGrace = std::chrono::seconds(2);

asio::awaitable<void> pause_until(std::chrono::steady_clock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(at);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

using Running = std::vector<std::shared_ptr<RunningRequest>>;

// Writes one reply; its failure (the reader has gone) as a value, for the calls to be abandoned
// before it ends the server.
asio::awaitable<std::exception_ptr> write_reply(LineWriter& writer, std::string reply) {
  try {
    co_await writer.write_line(std::move(reply));
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

bool all_finished(const Running& running) {
  for (const auto& r : running) {
    if (!r->finished) return false;
  }
  return true;
}

asio::awaitable<void> all_answered(const Running& running, Wakeup& wake) {
  while (!all_finished(running)) co_await wake.wait();
}

// Calls that the interrupt or the end of input overtook: the browser goes first (process ended,
// profile folder deleted), which also ends any DevTools command a call waits for; then every call
// is cancelled and given a moment to unwind, so that a browser one was still launching is ended
// by the launch's own clean-up. The session record is freed only once no call uses it any more.
// Returns whether a call is still running.
asio::awaitable<bool> abandon(Running& running, tools::ToolContext& ctx, Wakeup& wake) {
  if (running.empty()) co_return false;
  tools::end_browser_process(ctx);
  for (auto& r : running) r->cancel.emit(asio::cancellation_type::terminal);
  co_await (all_answered(running, wake) || pause(kAbandonLimit));
  if (!all_finished(running)) {
    tools::end_browser_process(ctx);  // one a call stored meanwhile
    co_return true;
  }
  tools::close_browser(ctx);
  co_return false;
}

// Whether a line may ask for a tool call, the only request that takes time. Such lines are
// answered by a task the loop can abandon; a line taken for one by mistake is answered the same.
bool may_be_tool_call(std::string_view line) {
  return line.find("tools/call") != std::string_view::npos;
}

// Serves until the end of input or the interrupt. Requests are answered by their id as each
// finishes, not in the order they came. Sets `call_left_running` when it ends with an abandoned
// call that hasn't finished unwinding (it may still use the context's browser record).
asio::awaitable<void> serve_requests(std::shared_ptr<tools::ToolContext> ctx,
                                     InterruptWatcher& interrupt, bool& call_left_running) {
  auto executor = co_await asio::this_coro::executor;
  LineReader reader(executor, STDIN_FILENO);
  LineWriter writer(executor, STDOUT_FILENO);
  auto wake = std::make_shared<Wakeup>(executor);
  Running running;
  std::deque<std::string> waiting;  // tool calls not started yet, in arrival order
  // Once the input has ended, the requests still to answer get until this moment; whatever runs
  // then is abandoned (the agent that sent them has gone).
  std::optional<std::chrono::steady_clock::time_point> input_ended;

  // Starts the waiting calls that may start, in order: while fewer than kMaxRunning run, every
  // call that runs alongside the others, and a call that may use the browser when no other such
  // call runs (so those keep their order).
  auto start_waiting = [&] {
    bool browser_busy = false;
    for (const auto& r : running) browser_busy = browser_busy || !r->alongside;
    for (auto it = waiting.begin(); it != waiting.end() && running.size() < kMaxRunning;) {
      bool alongside = runs_alongside(*it);
      if (!alongside && browser_busy) {
        ++it;
        continue;
      }
      auto request = std::make_shared<RunningRequest>();
      request->alongside = alongside;
      browser_busy = browser_busy || !alongside;
      asio::co_spawn(executor, answer(request, std::move(*it), ctx, wake),
                     asio::bind_cancellation_slot(request->cancel.slot(), asio::detached));
      running.push_back(std::move(request));
      it = waiting.erase(it);
    }
  };

  for (;;) {
    // Answer what has finished, in the order it finished being noticed.
    for (auto it = running.begin(); it != running.end();) {
      auto request = *it;
      if (!request->finished) {
        ++it;
        continue;
      }
      it = running.erase(it);
      if (request->error) {
        call_left_running = co_await abandon(running, *ctx, *wake);
        std::rethrow_exception(request->error);
      }
      if (request->reply) {
        if (auto failed = co_await write_reply(writer, std::move(*request->reply))) {
          call_left_running = co_await abandon(running, *ctx, *wake);
          std::rethrow_exception(failed);
        }
      }
      it = running.begin();  // the list may have changed while the reply was written
    }
    start_waiting();

    if (input_ended) {
      if (running.empty() && waiting.empty()) co_return;  // end of input, every request answered
      auto outcome = co_await (wake->wait() || interrupt.wait() || pause_until(*input_ended));
      if (outcome.index() != 0) {
        call_left_running = co_await abandon(running, *ctx, *wake);
        co_return;
      }
      continue;
    }

    // The reader is safe to cancel: a wake-up loses no input.
    auto next = co_await (read_line(reader) || interrupt.wait() || wake->wait());
    if (next.index() == 1) {  // interrupted
      call_left_running = co_await abandon(running, *ctx, *wake);
      co_return;
    }
    if (next.index() == 2) continue;  // a call finished
    auto& read = std::get<0>(next);
    if (read.error) {
      call_left_running = co_await abandon(running, *ctx, *wake);
      std::rethrow_exception(read.error);
    }
    if (!read.line) {
      input_ended = std::chrono::steady_clock::now() + kInputEndGrace;
      continue;
    }
    if (may_be_tool_call(*read.line)) {
      waiting.push_back(std::move(*read.line));
      continue;
    }
    auto reply = co_await handle_line(*read.line, *ctx);
    if (reply) {
      if (auto failed = co_await write_reply(writer, std::move(*reply))) {
        call_left_running = co_await abandon(running, *ctx, *wake);
        std::rethrow_exception(failed);
      }
    }
  }
}

// The server's end: the kept browser is ended and its profile folder deleted. Its record is
// freed too unless an abandoned call may still use it (the process ends right after anyway).
asio::awaitable<void> close_kept_browser(std::shared_ptr<tools::ToolContext> ctx,
                                         bool call_left_running) {
  if (call_left_running) tools::end_browser_process(*ctx);
  else tools::close_browser(*ctx);
  co_return;
}

}  // namespace

boost::asio::awaitable<void> serve_mcp(std::vector<std::string> args) {
  // Shared with a call that may be abandoned while it still runs.
  auto ctx = std::make_shared<tools::ToolContext>();
  if (auto dir = option(args, "--dir")) {
    ctx->dir = *dir;
  } else {
    std::error_code ec;
    ctx->dir = std::filesystem::current_path(ec);
    if (ec) ctx->dir.clear();
  }
  if (auto url = option(args, "--url")) {
    ctx->base = *url;
    ctx->explicit_url = true;
  } else if (auto preview = option(args, "--preview")) {
    ctx->base = *preview;
  } else {
    ctx->base = start_page_server(ctx->dir);
  }

  // The watcher outlives the browser's teardown: agents follow their first interrupt with a
  // second one soon after, which must not kill the server before the browser and its profile
  // folder are gone.
  InterruptWatcher interrupt(co_await asio::this_coro::executor);
  // The loop and its calls take turns on one strand: the teardown of an abandoned call's browser
  // never runs at the same time as the call itself.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  bool call_left_running = false;
  try {
    co_await asio::co_spawn(strand, serve_requests(ctx, interrupt, call_left_running),
                            asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::co_spawn(strand, close_kept_browser(ctx, call_left_running), asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace morvane::mcp
