// A child's error output, read whole on a task of its own while the caller reads the standard
// output, so that neither pipe can fill up and stall the child.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/child_process.hpp"

namespace morvane::account {

class ErrorOutput {
 public:
  // Starts reading the child's standard error on the current executor.
  static boost::asio::awaitable<ErrorOutput> collect(core::ChildProcess child);

  // Waits until the pipe has ended and answers everything read; a read failure or text that is
  // not valid UTF-8 answers the empty text.
  boost::asio::awaitable<std::string> text();

  struct Channel;

 private:
  explicit ErrorOutput(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<Channel> channel_;
};

}  // namespace morvane::account
