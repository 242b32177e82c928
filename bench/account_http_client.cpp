// The shared HTTP client against the loopback fake services.
// 1. Connection reuse: rounds of 50 concurrent requests over TLS; the fake counts the TLS
//    connections it accepted.
// 2. Added latency: one request at a time over plain HTTP, through the client (a run-time
//    coroutine handing the transfer to the client's own thread and back), side by side with the
//    peer: a bare libcurl handle reused on the calling thread against the same fake. The
//    difference is what the client adds over the fake's own answer time.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"

using namespace morvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kConcurrent = 50;
constexpr int kRounds = 5;
constexpr int kSequential = 2000;
constexpr int kWarmup = 100;

struct Stats {
  double p50 = 0, p99 = 0, mean = 0;
};

Stats stats(std::vector<double> us) {
  Stats s;
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  s.mean = sum / static_cast<double>(us.size());
  s.p50 = us[us.size() / 2];
  s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return s;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

}  // namespace

int main() {
  core::start_runtime(2);
  test::FakeServices fake;
  test::use_fake_endpoints(fake);
  fake.script(Json::parse(R"([{"path": "/b*", "body": "ok"}])"));

  // 1. Connection reuse.
  const int before = fake.connections();
  std::string per_round;
  for (int round = 0; round < kRounds; ++round) {
    const int round_start = fake.connections();
    std::vector<std::future<net::HttpReply>> futures;
    for (int i = 0; i < kConcurrent; ++i) {
      futures.push_back(boost::asio::co_spawn(
          core::io(), net::http_request("GET", fake.https_base() + "/b" + std::to_string(i), {}),
          boost::asio::use_future));
    }
    for (auto& f : futures) {
      if (f.get().body != "ok") std::fprintf(stderr, "unexpected answer\n");
    }
    per_round += (round ? ", " : "") + std::to_string(fake.connections() - round_start);
  }
  const int opened = fake.connections() - before;
  std::printf("connection reuse: %d requests (%d rounds of %d at once) opened %d TLS connections "
              "(per round: %s)\n", kRounds * kConcurrent, kRounds, kConcurrent, opened, per_round.c_str());

  // 2. Added latency, one request at a time over plain HTTP.
  const std::string url = fake.http_base() + "/b-seq";
  std::vector<double> ours, peer;
  for (int i = 0; i < kWarmup + kSequential; ++i) {
    auto start = Clock::now();
    auto reply = core::block_on(net::http_request("GET", url, {}));
    if (reply.body != "ok") std::fprintf(stderr, "unexpected answer\n");
    if (i >= kWarmup) ours.push_back(micros_since(start));
  }
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  for (int i = 0; i < kWarmup + kSequential; ++i) {
    auto start = Clock::now();
    if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "peer request failed\n");
    if (i >= kWarmup) peer.push_back(micros_since(start));
  }
  curl_easy_cleanup(easy);
  Stats a = stats(ours), b = stats(peer);
  std::printf("one request at a time, %d requests each (microseconds):\n", kSequential);
  std::printf("  client:      p50 %8.1f  p99 %8.1f  mean %8.1f\n", a.p50, a.p99, a.mean);
  std::printf("  bare libcurl p50 %8.1f  p99 %8.1f  mean %8.1f\n", b.p50, b.p99, b.mean);
  std::printf("  added by the client: p50 %.1f us, mean %.1f us\n", a.p50 - b.p50, a.mean - b.mean);
  return 0;
}
