#include "mcp/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/user_folder.hpp"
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

// The self-pipe of the stop signals (SIGINT, and SIGTERM and SIGHUP with which agents stop their
// tool servers): the handler writes one byte, which is all a handler may safely do. Installed
// once per process and never taken back, so a signal that comes at any moment after it, also a
// second one while the server ends, is taken here and never by the default action that would end
// the process before the browser and its profile folder are gone.
int mcp_stop_signal_pipe[2] = {-1, -1};

extern "C" void note_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(mcp_stop_signal_pipe[1], &byte, 1);
  errno = saved;
}

// Installs the handler; false when it can't be (the server then counts as interrupted at once).
bool listen_for_stop_signals() {
  static const bool installed = [] {
    if (::pipe2(mcp_stop_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (::sigaction(sig, &action, nullptr) != 0) return false;
    }
    return true;
  }();
  return installed;
}

// What ends the server from outside its input: a stop signal, and the end of the process that
// started it (the agent; once it is gone nobody reads the replies, and its input may stay open, held
// by a process of the agent's that outlives it, so the end of input doesn't tell). Both are
// watched by a thread of its own that notes what it saw and wakes the loop: nothing of the watch
// waits on the loop's run time or is left there when the server ends, and what comes while the
// loop is busy (a call writing its files, a reply going out) is kept until the loop looks. The
// agent's end is watched through a pidfd of the parent; where none can be opened, by looking every
// 500 ms whether the server has been handed to another parent.
class EndWatcher {
 public:
  // Listens for the stop signals from here on.
  EndWatcher() : parent_(::getppid()) {
    if (!listen_for_stop_signals()) state_->interrupted = true;
  }
  ~EndWatcher() { stop(); }
  EndWatcher(const EndWatcher&) = delete;
  EndWatcher& operator=(const EndWatcher&) = delete;

  // Whether a stop signal came (at any moment since the watcher was made).
  bool interrupted() const { return state_->interrupted; }
  // Whether the agent's end has been seen.
  bool parent_gone() const { return state_->parent_gone; }

  // Starts the watching thread, which calls `wake` (there) after each end it sees.
  void start(std::function<void()> wake) {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    std::thread([parent = parent_, stop_fd = stop_fd_, state = state_, wake = std::move(wake)] {
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
      const int signals = mcp_stop_signal_pipe[0];
      // A signal that came before the thread started waits in the pipe.
      bool watch_signals = signals >= 0 && !state->interrupted;
      bool watch_parent = true;
      while (watch_signals || watch_parent) {
        if (watch_parent && ::getppid() != parent) {
          watch_parent = false;
          state->parent_gone = true;
          wake();
          continue;
        }
        ::pollfd fds[3] = {{stop_fd, POLLIN, 0}, {signals, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (!watch_signals) fds[1].fd = -1;
        if (!watch_parent || pidfd < 0) fds[2].fd = -1;
        const int n = ::poll(fds, 3, watch_parent && pidfd < 0 ? 500 : -1);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[0].revents != 0) break;  // the server's end
        if (fds[1].revents != 0) {
          char drained[64];
          while (::read(signals, drained, sizeof drained) > 0) {
          }
          watch_signals = false;
          state->interrupted = true;
          wake();
        }
        if (fds[2].revents != 0) {
          watch_parent = false;
          state->parent_gone = true;
          wake();
        }
      }
      if (pidfd >= 0) ::close(pidfd);
    }).detach();
  }

  // Ends the watch (at the server's end). The stop descriptor stays open: the thread may still
  // be reading it. The signal handler stays too.
  void stop() {
    if (stop_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
  }

 private:
  struct State {
    std::atomic<bool> interrupted{false};
    std::atomic<bool> parent_gone{false};
  };
  pid_t parent_;
  int stop_fd_ = -1;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The loop's one wake-up: set by the input reader (a line, the end, a read error) and by every
// request that finishes. A notice given while the loop is busy is kept, so none is lost.
class WakeUp {
 public:
  explicit WakeUp(const asio::any_io_executor& executor)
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

// What the input reader hands the loop. The reader is the only task that reads standard input:
// it runs from the start to the end of input, so no line is ever split between two readers. It
// answers every request but tool calls itself, in arrival order, as soon as it has read it (the
// common case, a `ping` or a `tools/list`, so costs no hand-off to the loop and no wake-up); the
// tool calls go to the loop, which runs them by its rules.
struct Input {
  std::deque<std::string> calls;  // tool calls read and not yet taken by the loop
  bool ended = false;
  std::exception_ptr read_error;   // reading failed (or a line wasn't UTF-8): no line after it
  std::exception_ptr write_error;  // a reply couldn't be written: the output is gone
  bool reader_done = false;
  // Stops the reader. It lives here, beside what the reader task holds, because the read it
  // cancels may complete after the loop has gone.
  asio::cancellation_signal stop;
};

asio::awaitable<void> read_input(std::shared_ptr<LineReader> reader,
                                 std::shared_ptr<LineWriter> writer, std::shared_ptr<Input> input,
                                 std::shared_ptr<tools::ToolContext> ctx,
                                 std::shared_ptr<WakeUp> wake) {
  try {
    for (;;) {
      auto line = co_await reader->next_line();
      if (!line) break;
      if (is_tool_call(*line)) {
        input->calls.push_back(std::move(*line));
        wake->notify();
        continue;
      }
      // Never a tool call, so it never touches the context or waits on anything.
      auto reply = co_await handle_line(*line, *ctx);
      if (!reply) continue;
      try {
        co_await writer->write_line(std::move(*reply));
      } catch (...) {
        input->write_error = std::current_exception();
        break;
      }
    }
    if (!input->write_error) input->ended = true;
  } catch (...) {
    // A cancelled read is the loop ending; anything else is the read error it reports once the
    // requests read before it are answered.
    input->read_error = std::current_exception();
  }
  input->reader_done = true;
  wake->notify();
}

// The completion handler of a task spawned with a cancellation slot: it holds the slot's owner
// (the cancellation signal's record) until the spawn has run its last step. The task's own frame
// lets go of the record when its body returns, but the spawn resumes once more after that (a task
// that never had to wait is handed to the executor before its handler runs, and that resumption
// clears the slot); had the loop freed the record meanwhile, that step wrote into freed memory.
template <class Owner>
auto kept_until_done(std::shared_ptr<Owner> owner) {
  return [owner = std::move(owner)](std::exception_ptr e) {
    if (e) report_error("a task of the tool server failed", e);
  };
}

// One request answered by a task of its own on the server's strand, so that the loop can go on
// answering other requests and stop waiting for it (an interrupt, the end of input) without
// waiting for the call to give up.
struct RunningRequest {
  explicit RunningRequest(const asio::any_io_executor& executor, bool alongside)
      : finished_signal(executor, asio::steady_timer::time_point::max()), alongside(alongside) {}
  asio::steady_timer finished_signal;  // cancelled when the request is answered
  asio::cancellation_signal cancel;
  bool alongside;  // a call that never touches the kept browser
  bool finished = false;
  std::optional<std::string> reply;
  std::exception_ptr error;
};

asio::awaitable<void> answer(std::shared_ptr<RunningRequest> request, std::string line,
                             std::shared_ptr<tools::ToolContext> ctx,
                             std::shared_ptr<WakeUp> wake) {
  try {
    request->reply = co_await handle_line(line, *ctx);
  } catch (...) {
    request->error = std::current_exception();
  }
  request->finished = true;
  request->finished_signal.cancel();
  wake->notify();
}

asio::awaitable<void> answered(RunningRequest& request) {
  if (request.finished) co_return;
  auto [ec] = co_await request.finished_signal.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// How long abandoned calls get to unwind once the browser is gone and they have been told to stop.
constexpr auto kAbandonLimit = std::chrono::milliseconds(1500);

// How many calls of tools that never touch the kept browser (generation, searches) run at once
// beside the one call that may use it. More wait their turn in arrival order.
constexpr std::size_t kAlongsideLimit = 4;

asio::awaitable<void> pause_until(std::chrono::steady_clock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(at);
  auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// Calls that the interrupt or the end of input overtook: the browser goes first (process ended,
// profile folder deleted), which also ends any DevTools command a call waits for; then every call
// is cancelled and given a moment to unwind, so that a browser one was still launching is ended by
// the launch's own clean-up. The session record is freed only once no call uses it any more.
// Returns whether a call is still running.
asio::awaitable<bool> abandon(std::vector<std::shared_ptr<RunningRequest>>& running,
                              tools::ToolContext& ctx) {
  if (running.empty()) co_return false;
  tools::end_browser_process(ctx);
  for (auto& request : running) request->cancel.emit(asio::cancellation_type::terminal);
  auto until = std::chrono::steady_clock::now() + kAbandonLimit;
  bool left = false;
  for (auto& request : running) {
    if (!request->finished) co_await (answered(*request) || pause_until(until));
    left = left || !request->finished;
  }
  if (left) {
    tools::end_browser_process(ctx);  // one a call stored meanwhile
    co_return true;
  }
  tools::close_browser(ctx);
  co_return false;
}

// Serves until the end of input or the interrupt. Requests other than tool calls are answered by
// the reader at once, in arrival order; tool calls run as tasks of their own: one at a time for
// the tools that may use the kept browser, and up to kAlongsideLimit more for the tools that never
// do, so a video that takes minutes doesn't hold up the agent's other calls. Replies carry their
// request's id and go out as each call finishes. After the end of input (or a line that can't be
// read) every call read before it still runs and is answered, then the loop ends; only the
// interrupt, the agent's end, or output that is gone, abandons calls. Sets `call_left_running`
// when it ends with an abandoned call that hasn't finished unwinding (it may still use the
// context's browser record).
asio::awaitable<void> serve_requests(std::shared_ptr<tools::ToolContext> ctx, EndWatcher& ends,
                                     bool& call_left_running) {
  auto executor = co_await asio::this_coro::executor;
  auto reader = std::make_shared<LineReader>(executor, STDIN_FILENO);
  auto writer = std::make_shared<LineWriter>(executor, STDOUT_FILENO);
  auto wake = std::make_shared<WakeUp>(executor);
  auto input = std::make_shared<Input>();
  asio::co_spawn(executor, read_input(reader, writer, input, ctx, wake),
                 asio::bind_cancellation_slot(input->stop.slot(), kept_until_done(input)));
  // A stop signal or the agent's end wakes the loop, which then abandons the calls under way.
  ends.start([executor, wake] { asio::post(executor, [wake] { wake->notify(); }); });
  // Whichever way the loop ends, the reader stops; it holds what it uses itself.
  struct StopReader {
    std::shared_ptr<Input> input;
    ~StopReader() {
      if (!input->reader_done) input->stop.emit(asio::cancellation_type::terminal);
    }
  } stop_reader{input};

  std::deque<std::string> waiting;  // tool calls not started yet, in arrival order
  std::vector<std::shared_ptr<RunningRequest>> running;

  auto start = [&](std::string line, bool alongside) {
    auto request = std::make_shared<RunningRequest>(executor, alongside);
    asio::co_spawn(executor, answer(request, std::move(line), ctx, wake),
                   asio::bind_cancellation_slot(request->cancel.slot(), kept_until_done(request)));
    running.push_back(std::move(request));
  };

  for (;;) {
    // Replies of the calls that finished, in the order they finished.
    for (auto it = running.begin(); it != running.end();) {
      auto request = *it;
      if (!request->finished) {
        ++it;
        continue;
      }
      it = running.erase(it);
      if (request->error) {
        call_left_running = co_await abandon(running, *ctx);
        std::rethrow_exception(request->error);
      }
      if (!request->reply) continue;
      std::exception_ptr write_failed;
      try {
        co_await writer->write_line(std::move(*request->reply));
      } catch (...) {
        write_failed = std::current_exception();
      }
      if (write_failed) {
        call_left_running = co_await abandon(running, *ctx);
        std::rethrow_exception(write_failed);
      }
    }
    if (input->write_error) {
      call_left_running = co_await abandon(running, *ctx);
      std::rethrow_exception(input->write_error);
    }

    // New tool calls join the queue.
    while (!input->calls.empty()) {
      waiting.push_back(std::move(input->calls.front()));
      input->calls.pop_front();
    }

    // Start what may start: the browser's calls one at a time, the others up to their limit.
    bool browser_busy = false;
    std::size_t alongside_running = 0;
    for (const auto& request : running) {
      if (request->alongside) ++alongside_running;
      else browser_busy = true;
    }
    for (auto it = waiting.begin(); it != waiting.end();) {
      bool alongside = runs_alongside(*it);
      bool may_start = alongside ? alongside_running < kAlongsideLimit : !browser_busy;
      if (!may_start) {
        ++it;
        continue;
      }
      if (alongside) ++alongside_running;
      else browser_busy = true;
      start(std::move(*it), alongside);
      it = waiting.erase(it);
    }

    // The input is over and every request read before its end is answered.
    if (input->reader_done && running.empty() && waiting.empty()) {
      if (input->read_error) std::rethrow_exception(input->read_error);
      co_return;
    }

    // A stop signal or the agent's end, seen now or at any moment before; else wait for the next
    // tool call, a finished call, or one of those ends (each wakes the wait).
    if (ends.interrupted() || ends.parent_gone()) {
      call_left_running = co_await abandon(running, *ctx);
      co_return;
    }
    co_await wake->wait();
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
  // Listens for the stop signals before anything else, and up to the process's end: agents
  // follow their first interrupt with a second one soon after, which must not kill the server
  // before the browser and its profile folder are gone.
  EndWatcher ends;
  // What killed processes of the program left (an agent's tool server killed mid-write among
  // them) goes now, on a thread of its own so the first answers never wait for it. A temporary
  // this server makes waits for the sweep to end first, so the two never meet; the server's end
  // waits for it too.
  std::jthread sweep([] { files::remove_abandoned_temporaries_once(); });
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

  // The loop and its calls take turns on one strand: the teardown of an abandoned call's browser
  // never runs at the same time as the call itself.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  bool call_left_running = false;
  try {
    co_await core::run_on(strand, serve_requests(ctx, ends, call_left_running));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await core::run_on(strand, close_kept_browser(ctx, call_left_running));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace morvane::mcp
