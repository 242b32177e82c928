// The tool server's protocol costs, each beside a minimal stdio server written on the MCP
// library's own server classes (tests/mcp/sdk_server.mjs), measured in the same run:
//   - spawn to the `initialize` reply (process start, run time, first answer), median of 20 each;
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

// Seconds from spawning a server to reading its `initialize` reply; negative when none came.
double spawn_to_initialize_reply(bool reference) {
  auto start = Clock::now();
  morvane::test::McpProcess server(server_options(reference));
  server.send(kInitialize);
  auto line = server.read_line(std::chrono::seconds(30));
  auto took = std::chrono::duration<double>(Clock::now() - start).count();
  server.close_stdin();
  server.wait();
  if (!line || line->find("\"result\"") == std::string::npos) return -1;
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 20 starts of each server, taken in turn so that both see the same load on the machine; the
// medians in milliseconds and their ratio as counters.
void BM_SpawnToInitializeReply(benchmark::State& state) {
  constexpr int kRounds = 20;
  std::vector<double> ours, library;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      for (bool reference : {false, true}) {
        double took = spawn_to_initialize_reply(reference);
        if (took < 0) {
          state.SkipWithError(reference ? "no initialize reply from the library server"
                                        : "no initialize reply from morvane --mcp");
          return;
        }
        (reference ? library : ours).push_back(took * 1000);
      }
    }
  }
  state.counters["morvane_ms"] = median(ours);
  state.counters["library_ms"] = median(library);
  state.counters["ratio"] = median(ours) / median(library);
  state.SetLabel("median of 20: morvane --mcp, the library server, their ratio");
}
BENCHMARK(BM_SpawnToInitializeReply)->Unit(benchmark::kMillisecond)->Iterations(1);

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
