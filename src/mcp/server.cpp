#include "mcp/server.hpp"

#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <filesystem>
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

asio::awaitable<void> serve_requests(tools::ToolContext& ctx, InterruptWatcher& interrupt) {
  auto executor = co_await asio::this_coro::executor;
  LineReader reader(executor, STDIN_FILENO);
  LineWriter writer(executor, STDOUT_FILENO);
  for (;;) {
    auto next = co_await (read_line(reader) || interrupt.wait());
    if (next.index() == 1) co_return;  // interrupted
    auto& read = std::get<0>(next);
    if (read.error) std::rethrow_exception(read.error);
    if (!read.line) co_return;  // end of input
    auto reply = co_await handle_line(*read.line, ctx);
    if (reply) co_await writer.write_line(std::move(*reply));
  }
}

}  // namespace

boost::asio::awaitable<void> serve_mcp(std::vector<std::string> args) {
  tools::ToolContext ctx;
  if (auto dir = option(args, "--dir")) {
    ctx.dir = *dir;
  } else {
    std::error_code ec;
    ctx.dir = std::filesystem::current_path(ec);
    if (ec) ctx.dir.clear();
  }
  if (auto url = option(args, "--url")) {
    ctx.base = *url;
    ctx.explicit_url = true;
  } else if (auto preview = option(args, "--preview")) {
    ctx.base = *preview;
  } else {
    ctx.base = start_page_server(ctx.dir);
  }

  // The watcher outlives the browser's teardown: agents follow their first interrupt with a
  // second one soon after, which must not kill the server before the browser and its profile
  // folder are gone.
  InterruptWatcher interrupt(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  try {
    auto serving = serve_requests(ctx, interrupt);
    co_await std::move(serving);
  } catch (...) {
    failure = std::current_exception();
  }
  tools::close_browser(ctx);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace morvane::mcp
