#include "mcp/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"

namespace morvane::mcp {

namespace asio = boost::asio;

namespace {

// Pipes and sockets can be watched by the reactor; files, terminals and devices are handled with
// plain blocking calls instead.
bool watchable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

bool write_all(int fd, const char* data, std::size_t size, int& err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    err = n < 0 ? errno : EIO;
    return false;
  }
  return true;
}

// The descriptor in non-blocking mode, so that reads and writes can be tried at once (the flags
// given back at the end are `saved`).
void set_non_blocking(int fd, int saved) {
  if (saved != -1 && !(saved & O_NONBLOCK)) ::fcntl(fd, F_SETFL, saved | O_NONBLOCK);
}

// Copies `from` into the pipe `to` until the end of input or an error, then closes `to`. A
// failed read leaves its errno in `error` first, so the reader can tell an error from the end.
void copy_into_pipe(int from, int to, std::shared_ptr<std::atomic<int>> error) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error->store(errno);
      break;
    }
    if (n == 0) break;
    int err = 0;
    if (!write_all(to, buf, static_cast<std::size_t>(n), err)) break;  // the reader has gone
  }
  ::close(to);
}

}  // namespace

LineReader::LineReader(asio::any_io_executor executor, int fd) : fd_(fd), stream_(executor) {
  if (watchable(fd)) {
    saved_flags_ = ::fcntl(fd, F_GETFL);
    set_non_blocking(fd, saved_flags_);
    stream_.assign(fd);
    return;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw Error(os_error_text(errno));
  // Only the read end is ours: the helper thread writes with plain blocking writes.
  ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) & ~O_NONBLOCK);
  copier_error_ = std::make_shared<std::atomic<int>>(0);
  std::thread(copy_into_pipe, fd, p[1], copier_error_).detach();
  stream_.assign(p[0]);
}

LineReader::~LineReader() {
  if (copier_error_) return;  // the stream owns the pipe's read end and closes it
  try {
    stream_.release();
  } catch (...) {
  }
  if (saved_flags_ != -1) ::fcntl(fd_, F_SETFL, saved_flags_);
}

asio::awaitable<std::size_t> LineReader::read_chunk() {
  // What is there already is read at once; only an empty descriptor is waited for. (An
  // asynchronous read that finds its data at once still hands its completion through the run
  // time's queue, a wake-up of another worker on every request.)
  for (;;) {
    ssize_t n = ::read(stream_.native_handle(), chunk_.data(), chunk_.size());
    if (n > 0) co_return static_cast<std::size_t>(n);
    if (n == 0) {
      if (copier_error_ && copier_error_->load() != 0) {
        throw Error(os_error_text(copier_error_->load()));
      }
      co_return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw Error(os_error_text(errno));
    auto [ec] = co_await stream_.async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) throw Error(os_error_text(ec.value()));
  }
}

asio::awaitable<std::optional<std::string>> LineReader::next_line() {
  for (;;) {
    std::size_t nl = pending_.find('\n', scanned_);
    std::string line;
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      line.assign(pending_, 0, end);
      pending_.erase(0, nl + 1);
      scanned_ = 0;
    } else if (eof_) {
      if (pending_.empty()) co_return std::nullopt;
      line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
    } else {
      scanned_ = pending_.size();
      std::size_t n = co_await read_chunk();
      if (n == 0) eof_ = true;
      else pending_.append(chunk_.data(), n);
      continue;
    }
    if (!text::is_valid_utf8(line)) throw Error("standard input holds a line that isn't valid UTF-8");
    co_return line;
  }
}

LineWriter::LineWriter(asio::any_io_executor executor, int fd) : fd_(fd) {
  if (watchable(fd)) {
    saved_flags_ = ::fcntl(fd, F_GETFL);
    set_non_blocking(fd, saved_flags_);
    stream_.emplace(executor, fd);
  }
}

LineWriter::~LineWriter() {
  if (!stream_) return;
  try {
    stream_->release();
  } catch (...) {
  }
  if (saved_flags_ != -1) ::fcntl(fd_, F_SETFL, saved_flags_);
}

asio::awaitable<void> LineWriter::write_line(std::string line) {
  line.push_back('\n');
  // One line at a time, whole: a line that has to wait for room is finished before the next.
  core::AsyncMutex::Guard turn = turn_.try_lock();
  if (!turn.owns()) turn = co_await turn_.lock();
  if (stream_) {
    // The common case, a reply the pipe has room for, is one write and no trip through the run
    // time's queue; only the rest of a line the reader isn't ready for is waited on.
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      throw Error(os_error_text(n < 0 ? errno : EIO));
    }
    if (done == line.size()) co_return;
    auto [ec, n] = co_await asio::async_write(*stream_, asio::buffer(line.data() + done, line.size() - done),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) throw Error(os_error_text(ec.value()));
    co_return;
  }
  int err = 0;
  if (!write_all(fd_, line.data(), line.size(), err)) throw Error(os_error_text(err));
}

}  // namespace morvane::mcp
