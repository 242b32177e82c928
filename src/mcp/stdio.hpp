// Standard input read line by line and standard output written reply by reply, on the run time.
// Pipes and sockets are driven asynchronously; any other kind of descriptor (a redirected file, a
// terminal) is read by a helper thread that feeds an internal pipe, and written with plain writes.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"

namespace morvane::mcp {

class LineReader {
 public:
  // Reads from descriptor `fd` (standard input in the tool server). Throws Error when it can't be
  // used at all.
  LineReader(boost::asio::any_io_executor executor, int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed (and one carriage return before it), or nothing at the
  // end of input. An unfinished last line is delivered before the end. Throws Error on a read
  // error or a line that isn't valid UTF-8. Safe to cancel: no data is lost.
  boost::asio::awaitable<std::optional<std::string>> next_line();

 private:
  boost::asio::awaitable<std::size_t> read_chunk();

  int fd_;
  int saved_flags_ = -1;
  boost::asio::posix::stream_descriptor stream_;
  // Set when a helper thread copies `fd_` into the pipe behind `stream_`: the errno of its failed
  // read, 0 while none failed.
  std::shared_ptr<std::atomic<int>> copier_error_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
  std::array<char, 8192> chunk_{};
};

class LineWriter {
 public:
  LineWriter(boost::asio::any_io_executor executor, int fd);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `line` and a line feed, whole, and returns once the system took it all. Lines written
  // by several tasks at once go out one after another, never mixed. Throws Error with the
  // system's text when the write fails (a closed reader included).
  boost::asio::awaitable<void> write_line(std::string line);

 private:
  int fd_;
  int saved_flags_ = -1;
  std::optional<boost::asio::posix::stream_descriptor> stream_;
  core::AsyncMutex turn_;
};

}  // namespace morvane::mcp
