// A small blocking HTTP/1.1 client over plain sockets for tests: raw request bytes in (so tests
// can send exact targets, odd Host headers or none), the parsed answer out. Also reads chunked
// streams frame by frame (server-sent events).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(const std::string& name) const;
};

// One connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void send(const std::string& bytes);
  // Reads one answer (head and body: by content-length, chunked, or until the server closes).
  // Throws std::runtime_error on a timeout or a malformed answer.
  HttpAnswer read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads only the head of an answer; a chunked body then comes through next_frame.
  HttpAnswer read_head(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next server-sent-events frame of a chunked body (text up to and including "\n\n"), or
  // nothing when the timeout passes or the stream ends.
  std::optional<std::string> next_frame(std::chrono::milliseconds timeout);
  // Whatever bytes arrive first (waits up to the timeout for at least one), unparsed.
  std::string read_some(std::chrono::milliseconds timeout);
  // True when the server has closed the connection (reads 0 bytes within the timeout).
  bool closed_by_peer(std::chrono::milliseconds timeout);
  void close();
  int fd() const { return fd_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);  // false: closed or timed out
  bool dechunk();  // moves complete chunks from raw_ to body_; true when the last chunk came
  int fd_ = -1;
  std::string raw_;   // unparsed bytes
  std::string body_;  // de-chunked stream text not yet returned
  bool eof_ = false;
  bool stream_done_ = false;
};

// "METHOD target HTTP/1.1" with Host 127.0.0.1:port (unless `host` says otherwise; an empty host
// omits the header), Connection: close, Content-Length when there is a body, then extra headers.
std::string http_request(const std::string& method, const std::string& target,
                         std::uint16_t port, const std::vector<std::string>& extra_headers = {},
                         const std::string& body = {},
                         std::optional<std::string> host = std::nullopt);

// Sends one request on a fresh connection and reads its answer.
HttpAnswer http_exchange(std::uint16_t port, const std::string& raw_request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace morvane::test
