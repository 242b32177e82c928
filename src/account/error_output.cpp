/*
 * Reads a child's error output on a detached task and passes the text through a channel, so
 * collect need not wait for the pipe to end.
 */
#include "account/error_output.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "core/text.hpp"

namespace morvane::account {

namespace asio = boost::asio;

struct ErrorOutput::Channel {
  // Room for one text lets the reader deliver and finish before anyone waits for it.
  explicit Channel(const asio::any_io_executor& ex) : texts(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> texts;
};

namespace {

asio::awaitable<void> read_all(core::ChildProcess child, std::shared_ptr<ErrorOutput::Channel> ch) {
  std::string err;
  try {
    err = co_await child.read_stderr_all();
  } catch (...) {
    err.clear();
  }
  if (!text::is_valid_utf8(err)) err.clear();
  // Reached after a failed read too; without a message, text() would wait forever.
  ch->texts.try_send(boost::system::error_code(), std::move(err));
}

}  // namespace

asio::awaitable<ErrorOutput> ErrorOutput::collect(core::ChildProcess child) {
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(ex);
  core::spawn_detached(ex, read_all(std::move(child), channel), "reading a program's error output");
  co_return ErrorOutput(std::move(channel));
}

// Call once per object: only one text is ever sent.
asio::awaitable<std::string> ErrorOutput::text() {
  co_return co_await channel_->texts.async_receive(asio::use_awaitable);
}

}  // namespace morvane::account
