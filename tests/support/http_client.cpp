/*
 * Sends raw request bytes over a loopback socket and parses the answers by hand. Received bytes
 * collect in raw_; the head is cut off its front, and the rest is taken as a body by length, by
 * chunks or until the server closes. Chunked text passes through body_, from which event frames
 * are cut. For a stream, read the head first and then the frames; a full answer takes both steps
 * in one call. Waiting is bounded by deadlines, while sending blocks.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace morvane::test {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(err));
  }
  // Turns off Nagle's algorithm, so small pieces of a request go out at once instead of waiting
  // for an acknowledgement.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  // Setting fd_ to -1 makes a second call harmless, such as the destructor's after an explicit
  // close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void HttpConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// Does one poll and one read. It takes a point in time rather than a duration, so callers can loop
// without stretching their timeout. After false, eof_ tells a closed connection from a timeout; a
// receive error counts as closed.
bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(left.count()));
  if (r <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  raw_.append(buf, static_cast<std::size_t>(n));
  return true;
}

HttpAnswer HttpConnection::read_head(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto end = raw_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = raw_.substr(0, end);
      // Only the head and its blank line are removed; body bytes that came in the same read stay
      // in raw_ for the next step.
      raw_.erase(0, end + 4);
      HttpAnswer a;
      auto line_end = head.find("\r\n");
      std::string status_line = head.substr(0, line_end);
      // "HTTP/1.1 200" is 12 characters long, with the code at positions 9 to 11.
      if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
        throw std::runtime_error("malformed status line: " + status_line);
      }
      a.status = std::stoi(status_line.substr(9, 3));
      std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.erase(0, 1);
          }
          a.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
      }
      // Searches raw_ again before reading more, since the final answer may have arrived together
      // with the interim one.
      if (a.status == 100) continue;  // an interim answer; the real one follows
      return a;
    }
    if (!fill(deadline)) throw std::runtime_error("no answer head (timeout or closed)");
  }
}

bool HttpConnection::dechunk() {
  for (;;) {
    auto line_end = raw_.find("\r\n");
    if (line_end == std::string::npos) return false;
    // Parsing stops at the first character that isn't a hex digit, so a chunk extension after ";"
    // is ignored.
    std::size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
    // The zero chunk ends the stream; whatever follows it in the buffer, such as trailers, is
    // dropped.
    if (size == 0) {
      stream_done_ = true;
      raw_.clear();
      return true;
    }
    // For "5\r\nhello\r\n", line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there, and the data
    // starts at 3. An incomplete chunk stays untouched until more bytes come.
    if (raw_.size() < line_end + 2 + size + 2) return false;
    body_.append(raw_, line_end + 2, size);
    raw_.erase(0, line_end + 2 + size + 2);
  }
}

HttpAnswer HttpConnection::read_answer(std::chrono::milliseconds timeout) {
  // Taken before the head is read, so head and body share one timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  HttpAnswer a = read_head(timeout);
  if (auto len = a.header("content-length")) {
    std::size_t n = std::stoul(*len);
    while (raw_.size() < n) {
      if (!fill(deadline)) throw std::runtime_error("body cut short");
    }
    a.body = raw_.substr(0, n);
    raw_.erase(0, n);
    return a;
  }
  if (auto te = a.header("transfer-encoding"); te && lower(*te) == "chunked") {
    while (!dechunk()) {
      if (!fill(deadline)) throw std::runtime_error("chunked body cut short");
    }
    a.body = std::move(body_);
    body_.clear();
    return a;
  }
  while (fill(deadline)) {
  }
  // The loop above also stops at the deadline; only a real close proves that the body is complete.
  if (!eof_) throw std::runtime_error("body not ended in time");
  a.body = std::move(raw_);
  raw_.clear();
  return a;
}

std::optional<std::string> HttpConnection::next_frame(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The result is ignored because frames needn't match chunks: one may span several, or several
    // may share one. Complete frames in body_ are handed out before the end of the stream is
    // reported; a last piece without a blank line is not returned.
    dechunk();
    auto end = body_.find("\n\n");
    if (end != std::string::npos) {
      std::string frame = body_.substr(0, end + 2);
      body_.erase(0, end + 2);
      return frame;
    }
    if (stream_done_) return std::nullopt;
    if (!fill(deadline)) return std::nullopt;
  }
}

std::string HttpConnection::read_some(std::chrono::milliseconds timeout) {
  // Bytes left over from an earlier read are returned at once, without waiting.
  if (raw_.empty()) fill(std::chrono::steady_clock::now() + timeout);
  std::string out = std::move(raw_);
  raw_.clear();
  return out;
}

bool HttpConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Data that arrives before the close is kept in raw_, so it can still be read afterwards.
  while (fill(deadline)) {
  }
  return eof_;
}

std::string http_request(const std::string& method, const std::string& target,
                         std::uint16_t port, const std::vector<std::string>& extra_headers,
                         const std::string& body, std::optional<std::string> host) {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  // No value means the default host, while an empty string leaves the header out.
  std::string h = host ? *host : "127.0.0.1:" + std::to_string(port);
  if (!h.empty()) r += "Host: " + h + "\r\n";
  r += "Connection: close\r\n";
  // A POST without a body still states "Content-Length: 0". Extra headers are added after these
  // lines and don't replace them.
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& e : extra_headers) r += e + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

HttpAnswer http_exchange(std::uint16_t port, const std::string& raw_request,
                         std::chrono::milliseconds timeout) {
  HttpConnection c(port);
  c.send(raw_request);
  return c.read_answer(timeout);
}

}  // namespace morvane::test
