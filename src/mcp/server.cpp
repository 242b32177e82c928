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

// While a tool call runs: the lines that arrive are kept for later; completes at the end of input
// or with a read error. Cancelling it loses nothing (the reader keeps an unfinished line).
asio::awaitable<ReadOutcome> read_ahead(LineReader& reader, std::deque<std::string>& later) {
  for (;;) {
    ReadOutcome read = co_await read_line(reader);
    if (read.error || !read.line) co_return read;
    later.push_back(std::move(*read.line));
  }
}

// One request answered by a task of its own on the server's strand, so that the loop can stop
// waiting for it (an interrupt, the end of input) without waiting for the call to give up.
struct RunningRequest {
  explicit RunningRequest(const asio::any_io_executor& executor)
      : finished_signal(executor, asio::steady_timer::time_point::max()) {}
  asio::steady_timer finished_signal;  // cancelled when the request is answered
  asio::cancellation_signal cancel;
  bool finished = false;
  std::optional<std::string> reply;
  std::exception_ptr error;
};

asio::awaitable<void> answer(std::shared_ptr<RunningRequest> request, std::string line,
                             std::shared_ptr<tools::ToolContext> ctx) {
  try {
    request->reply = co_await handle_line(line, *ctx);
  } catch (...) {
    request->error = std::current_exception();
  }
  request->finished = true;
  request->finished_signal.cancel();
}

asio::awaitable<void> answered(RunningRequest& request) {
  if (request.finished) co_return;
  auto [ec] = co_await request.finished_signal.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// How long an abandoned call gets to unwind once its browser is gone and it has been told to stop.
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

// A call that the interrupt or the end of input overtook: its browser goes first (process ended,
// profile folder deleted), which also ends any DevTools command the call waits for; then the call
// is cancelled and given a moment to unwind, so that a browser it was still launching is ended by
// the launch's own clean-up. The session record is freed only once the call no longer uses it.
// Returns whether the call is still running.
asio::awaitable<bool> abandon(RunningRequest& request, tools::ToolContext& ctx) {
  tools::end_browser_process(ctx);
  request.cancel.emit(asio::cancellation_type::terminal);
  co_await (answered(request) || pause(kAbandonLimit));
  if (!request.finished) {
    tools::end_browser_process(ctx);  // one it stored meanwhile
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

// Serves until the end of input or the interrupt. Sets `call_left_running` when it ends with an
// abandoned call that hasn't finished unwinding (it may still use the context's browser record).
asio::awaitable<void> serve_requests(std::shared_ptr<tools::ToolContext> ctx,
                                     InterruptWatcher& interrupt, bool& call_left_running) {
  auto executor = co_await asio::this_coro::executor;
  LineReader reader(executor, STDIN_FILENO);
  LineWriter writer(executor, STDOUT_FILENO);
  std::deque<std::string> later;  // lines that arrived while a call ran
  // Once the input has ended, the requests still to answer get until this moment; whatever runs
  // then is abandoned (the agent that sent them has gone).
  std::optional<std::chrono::steady_clock::time_point> input_ended;
  for (;;) {
    std::string line;
    if (!later.empty()) {
      line = std::move(later.front());
      later.pop_front();
    } else if (input_ended) {
      co_return;  // end of input, every request answered
    } else {
      auto next = co_await (read_line(reader) || interrupt.wait());
      if (next.index() == 1) co_return;  // interrupted
      auto& read = std::get<0>(next);
      if (read.error) std::rethrow_exception(read.error);
      if (!read.line) co_return;  // end of input
      line = std::move(*read.line);
    }

    std::optional<std::string> reply;
    if (!may_be_tool_call(line)) {
      reply = co_await handle_line(line, *ctx);
    } else {
      // The call runs while the loop watches the interrupt and the input: the interrupt ends the
      // server at once, abandoning the call, and the end of input soon after, instead of after
      // the call's own time limit.
      auto request = std::make_shared<RunningRequest>(executor);
      asio::co_spawn(executor, answer(request, std::move(line), ctx),
                     asio::bind_cancellation_slot(request->cancel.slot(), asio::detached));
      bool abandoned = false;
      for (;;) {
        if (input_ended) {
          auto outcome =
              co_await (answered(*request) || interrupt.wait() || pause_until(*input_ended));
          abandoned = outcome.index() != 0;
          break;
        }
        auto outcome = co_await (answered(*request) || interrupt.wait() || read_ahead(reader, later));
        if (outcome.index() != 2) {
          abandoned = outcome.index() == 1;
          break;
        }
        auto& read = std::get<2>(outcome);
        if (read.error) {
          call_left_running = co_await abandon(*request, *ctx);
          std::rethrow_exception(read.error);
        }
        input_ended = std::chrono::steady_clock::now() + kInputEndGrace;
      }
      if (abandoned) {
        call_left_running = co_await abandon(*request, *ctx);
        co_return;
      }
      if (request->error) std::rethrow_exception(request->error);
      reply = std::move(request->reply);
    }
    if (reply) co_await writer.write_line(std::move(*reply));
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
