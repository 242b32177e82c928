// Publish-to-receive latency of the event stream: the bridge's routes on a loopback port, three
// server-sent-event subscribers over real HTTP, events published at 1,000 per second. The peer
// measured in the same run is a plain loopback TCP connection carrying the same messages at the
// same rate (the floor that any stream over loopback pays).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/event_bus.hpp"
#include "bridge/routes.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/http_client.hpp"

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSubscribers = 3;
constexpr int kRate = 1000;      // events per second
constexpr int kEvents = 10000;   // ten seconds of traffic
constexpr int kWarmup = 200;     // first events left out of the figures

// The steady clock never steps back, and sender and receivers share this process, so two of these
// readings can be subtracted directly.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Latencies are in microseconds; n is the number of samples behind them and stays 0 when nothing
// arrived.
struct Stats {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t n = 0;
};

// Percentiles are picked by index from the sorted samples, without interpolation. With 9,800
// samples p50 is element 4900 and p99 element 9702.
Stats stats(std::vector<double> us) {
  Stats s;
  if (us.empty()) return s;
  std::sort(us.begin(), us.end());
  s.n = us.size();
  s.p50 = us[us.size() / 2];
  s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  s.max = us.back();
  return s;
}

template <class Publish>
void paced(Publish publish) {
  auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    // Each deadline counts from the start, not from the previous event, so a late wake-up does not
    // slow the overall rate: event 1500 is due at 1.5 s whatever came before. The LL keeps the
    // product, near 10^10 for the last event, from overflowing int.
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kRate));
    publish(i);
  }
}

Stats measure_bridge() {
  auto state = std::make_shared<bridge::BridgeState>();
  state->token = "benchmark-token-0123456789";
  auto server = net::HttpServer::bind(0);
  auto port = server->port();
  server->serve(bridge::bridge_router(state, port, "/nonexistent"));

  std::vector<std::unique_ptr<test::HttpConnection>> conns;
  for (int k = 0; k < kSubscribers; ++k) {
    auto c = std::make_unique<test::HttpConnection>(port);
    c->send(test::http_request("GET", "/__morvane/events?token=" + *state->token, port));
    // Every subscriber has its 200 before the reader threads start and the first event goes out,
    // so a refusal throws while there is no thread to join.
    if (c->read_head().status != 200) throw std::runtime_error("stream refused");
    conns.push_back(std::move(c));
  }
  std::vector<std::vector<double>> lat(kSubscribers);
  std::vector<std::thread> readers;
  for (int k = 0; k < kSubscribers; ++k) {
    // Each reader appends only to its own lat[k], and the vectors are merged after the joins, so
    // no lock is needed.
    readers.emplace_back([&, k] {
      for (;;) {
        auto f = conns[k]->next_frame(std::chrono::seconds(5));
        if (!f) return;
        // Taken before the parse, so the reader's own JSON work on this event stays out of its
        // latency.
        auto received = now_ns();
        if (f->rfind("data: ", 0) != 0) continue;
        auto env = json::parse(f->substr(6));
        if (!env) continue;
        const auto& p = (*env)["payload"];
        // Events 0 to 199 are skipped, which leaves at most 9,800 samples per subscriber; the
        // nanosecond difference is divided down to microseconds.
        if (p["seq"].get<int>() >= kWarmup) {
          lat[k].push_back(static_cast<double>(received - p["t"].get<std::int64_t>()) / 1000.0);
        }
        if (p["seq"].get<int>() == kEvents - 1) return;
      }
    });
  }
  paced([](int i) {
    // The timestamp is taken while the payload is built, so the latency includes publishing as
    // well as delivery.
    events::publish_event("bench", Json{{"projectId", "p"}, {"seq", i}, {"t", now_ns()}});
  });
  // The readers finish before the server stops, so stopping it cannot cut off events still on
  // their way.
  for (auto& r : readers) r.join();
  server->stop();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  return stats(std::move(all));
}

Stats measure_plain_loopback() {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(lfd, 1);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int sfd = ::accept(lfd, nullptr, nullptr);
  // Without TCP_NODELAY a short line could wait for the acknowledgement of the one before, which
  // would inflate the floor.
  int one = 1;
  ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<double> lat;
  std::thread reader([&] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(cfd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      auto received = now_ns();
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      // One recv may bring several lines or part of one: complete lines share its timestamp, and a
      // partial line stays in buf for the next recv.
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto env = json::parse(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        if (!env) continue;
        const auto& p = (*env)["payload"];
        if (p["seq"].get<int>() >= kWarmup) {
          lat.push_back(static_cast<double>(received - p["t"].get<std::int64_t>()) / 1000.0);
        }
        if (p["seq"].get<int>() == kEvents - 1) return;
      }
    }
  });
  paced([&](int i) {
    std::string line = events::event_envelope(
                           "bench", Json{{"projectId", "p"}, {"seq", i}, {"t", now_ns()}}) +
                       "\n";
    ::send(sfd, line.data(), line.size(), MSG_NOSIGNAL);
  });
  reader.join();
  ::close(sfd);
  ::close(cfd);
  ::close(lfd);
  return stats(std::move(lat));
}

void print(const char* name, const Stats& s) {
  std::printf("%-34s n=%-6zu p50=%8.1f us  p99=%8.1f us  max=%8.1f us\n", name, s.n, s.p50, s.p99,
              s.max);
}

}  // namespace

int main() {
  core::start_runtime();
  std::printf("%d events at %d/s, %d subscribers, first %d left out\n", kEvents, kRate,
              kSubscribers, kWarmup);
  auto peer = measure_plain_loopback();
  print("plain loopback TCP (peer)", peer);
  auto bridge = measure_bridge();
  print("event stream, 3 SSE subscribers", bridge);
  // Empty results leave the percentiles at 0, so this check prevents a division by zero.
  if (peer.p50 > 0 && peer.p99 > 0) {
    std::printf("ratio to peer: p50 %.2fx, p99 %.2fx\n", bridge.p50 / peer.p50,
                bridge.p99 / peer.p99);
  }
  core::stop_runtime();
  return 0;
}
