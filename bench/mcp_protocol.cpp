// The tool server's protocol costs, each beside a minimal stdio server written on the MCP
// library's own server classes (tests/mcp/sdk_server.mjs), measured in the same run:
//   - spawn to the `initialize` reply (process start, run time, first answer);
//   - `ping` round trips, one at a time, 10,000 of them: p50 and p99 as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/mcp_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

morvane::test::McpProcess::Options server_options(bool reference) {
  morvane::test::McpProcess::Options options;
  if (reference) {
    options.command = {"node", (fs::path(MORVANE_SOURCE_DIR) / "tests/mcp/sdk_server.mjs").string()};
  }
  return options;
}

void BM_SpawnToInitializeReply(benchmark::State& state) {
  const bool reference = state.range(0) == 1;
  for (auto _ : state) {
    auto start = Clock::now();
    morvane::test::McpProcess server(server_options(reference));
    server.send(kInitialize);
    auto line = server.read_line(std::chrono::seconds(30));
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!line || line->find("\"result\"") == std::string::npos) {
      state.SkipWithError("no initialize reply");
      return;
    }
    state.SetIterationTime(took);
    server.close_stdin();
    server.wait();
  }
  state.SetLabel(reference ? "library server" : "morvane --mcp");
}
BENCHMARK(BM_SpawnToInitializeReply)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseManualTime();

void BM_PingRoundTrip(benchmark::State& state) {
  const bool reference = state.range(0) == 1;
  constexpr int kPings = 10000;
  morvane::test::McpProcess server(server_options(reference));
  server.send(kInitialize);
  if (!server.read_line(std::chrono::seconds(30))) {
    state.SkipWithError("no initialize reply");
    return;
  }
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  std::vector<double> micros;
  micros.reserve(kPings);
  for (auto _ : state) {
    for (int i = 1; i <= kPings; ++i) {
      const std::string ping =
          R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
      auto start = Clock::now();
      server.send(ping);
      auto line = server.read_line(std::chrono::seconds(10));
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!line) {
        state.SkipWithError("a ping went unanswered");
        return;
      }
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.SetLabel(reference ? "library server" : "morvane --mcp");
  server.close_stdin();
  server.wait();
}
BENCHMARK(BM_PingRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
