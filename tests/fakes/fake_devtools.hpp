// A stand-in for a browser's DevTools page socket on 127.0.0.1: it accepts one WebSocket client,
// logs every message it receives and answers each with the frames a test's handler returns (text,
// binary, ping, a closing handshake, or dropping the TCP connection). Header-only; include it
// from one test file only (it brings in Beast).
#pragma once
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

struct FakeFrame {
  enum class Kind { text, binary, ping, close, drop };
  Kind kind = Kind::text;
  std::string data;

  static FakeFrame text(std::string s) { return {Kind::text, std::move(s)}; }
  static FakeFrame binary(std::string s) { return {Kind::binary, std::move(s)}; }
  static FakeFrame ping() { return {Kind::ping, {}}; }
  static FakeFrame close() { return {Kind::close, {}}; }
  static FakeFrame drop() { return {Kind::drop, {}}; }
};

class FakeDevTools {
 public:
  using Json = nlohmann::ordered_json;
  // Called on the server's thread with each command (null when not JSON) and its raw text.
  using Handler = std::function<std::vector<FakeFrame>(const Json& command, const std::string& raw)>;

  explicit FakeDevTools(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(ctx_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }

  ~FakeDevTools() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (int fd = conn_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
  }

  FakeDevTools(const FakeDevTools&) = delete;
  FakeDevTools& operator=(const FakeDevTools&) = delete;

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/page/FAKE";
  }

  std::vector<std::string> received() const {
    std::lock_guard l(mu_);
    return received_;
  }

 private:
  void run() {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    try {
      boost::asio::ip::tcp::socket sock(ctx_);
      acceptor_.accept(sock);
      conn_fd_ = sock.native_handle();
      websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(sock));
      ws.read_message_max(std::size_t{1} << 30);
      ws.accept();
      for (;;) {
        beast::flat_buffer buf;
        ws.read(buf);
        std::string raw = beast::buffers_to_string(buf.data());
        {
          std::lock_guard l(mu_);
          received_.push_back(raw);
        }
        Json command = Json::parse(raw, nullptr, false);
        if (command.is_discarded()) command = nullptr;
        for (auto& f : handler_(command, raw)) {
          switch (f.kind) {
            case FakeFrame::Kind::text:
              ws.text(true);
              ws.write(boost::asio::buffer(f.data));
              break;
            case FakeFrame::Kind::binary:
              ws.binary(true);
              ws.write(boost::asio::buffer(f.data));
              break;
            case FakeFrame::Kind::ping:
              ws.ping({});
              break;
            case FakeFrame::Kind::close:
              ws.close(websocket::close_code::normal);
              return;
            case FakeFrame::Kind::drop:
              ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both);
              ws.next_layer().close();
              return;
          }
        }
      }
    } catch (...) {
      // the client went away or the server is being stopped
    }
  }

  Handler handler_;
  boost::asio::io_context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<int> conn_fd_{-1};
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace morvane::test
