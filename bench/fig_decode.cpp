// Figma canvas decoding: a 20,000-node message (built and encoded by kiwi-schema, the peer) decoded
// by our kiwi decoder next to kiwi-schema's own decodeMessage on node in the same run, the whole
// canvas (zstd and deflate chunks, decoding, layer document) and the peak memory of each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "fig/fig.hpp"
#include "fig/kiwi.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvane;

struct Peer {
  files::TempDir dir{"morvane-fig-bench-"};
  std::string schema;
  std::string message;
  std::string canvas;
  Json result;

  Peer() {
    auto script = fs::path(MORVANE_SOURCE_DIR) / "bench/fig_kiwi_peer.mjs";
    auto r = test::run_program({"node", "--expose-gc", script.string(), dir.path().string(), "20"}, {}, {},
                               std::chrono::minutes(10));
    if (r.exit_code != 0) {
      std::fprintf(stderr, "the kiwi-schema peer failed: %s\n", r.err.c_str());
      std::exit(1);
    }
    result = *json::parse(r.out);
    schema = files::read_whole_file(dir.path() / "schema.bin");
    message = files::read_whole_file(dir.path() / "message.bin");
    canvas = "fig-kiwi";
    canvas += std::string("\x30\0\0\0", 4);
    auto chunk = [&](const std::string& c) {
      for (int i = 0; i < 4; ++i) canvas.push_back(static_cast<char>((c.size() >> (8 * i)) & 0xFF));
      canvas += c;
    };
    std::string z(ZSTD_compressBound(schema.size()), '\0');
    z.resize(ZSTD_compress(z.data(), z.size(), schema.data(), schema.size(), 3));
    chunk(z);
    uLongf n = compressBound(message.size());
    std::string d(n, '\0');
    compress2(reinterpret_cast<Bytef*>(d.data()), &n, reinterpret_cast<const Bytef*>(message.data()),
              message.size(), 6);
    d.resize(n);
    chunk(d);
  }
};

Peer& peer() {
  static Peer p;
  return p;
}

// Peak resident memory of a fresh process that decodes once (registered first, so no decoding
// has run in this process before): the message alone, then the whole
// canvas with its layer document (forked, so each starts from the same resident baseline).
long child_peak_kb(bool whole) {
  auto& p = peer();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    if (whole) {
      Json doc = fig::decode_fig_canvas(p.canvas, "bench.fig");
      benchmark::DoNotOptimize(doc.size());
    } else {
      auto schema = fig::kiwi::decode_schema(p.schema);
      auto m = fig::kiwi::decode_message(schema, *schema.find("Message"), p.message);
      benchmark::DoNotOptimize(m.root().size());
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    long grown = after.ru_maxrss - before.ru_maxrss;
    (void)!write(fds[1], &grown, sizeof grown);
    _exit(0);
  }
  close(fds[1]);
  long grown = -1;
  (void)!read(fds[0], &grown, sizeof grown);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return grown;
}

void BM_PeakMemory(benchmark::State& state) {
  auto& p = peer();
  long message_kb = 0, canvas_kb = 0;
  for (auto _ : state) {
    message_kb = child_peak_kb(false);
    canvas_kb = child_peak_kb(true);
  }
  state.counters["ours_message_peak_growth_MB"] = message_kb / 1e3;
  state.counters["ours_canvas_peak_growth_MB"] = canvas_kb / 1e3;
  state.counters["kiwi_schema_tree_heap_MB"] = p.result["heap_bytes"].get<double>() / 1e6;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KiwiDecodeMessage(benchmark::State& state) {
  auto& p = peer();
  fig::kiwi::Schema schema = fig::kiwi::decode_schema(p.schema);
  const auto* def = schema.find("Message");
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto m = fig::kiwi::decode_message(schema, *def, p.message);
    benchmark::DoNotOptimize(m.root().size());
  }
  double ours_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  // How many times faster than kiwi-schema's decodeMessage on node, on the same bytes.
  state.counters["x_faster_than_kiwi_schema"] = p.result["ns_per_decode"].get<double>() / ours_ns;
  state.counters["nodes"] = 20000;
  state.counters["message_MB"] = p.message.size() / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.message.size()));
}
BENCHMARK(BM_KiwiDecodeMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer's figures, measured by node in the same run.
void BM_KiwiSchemaDecodeMessageOnNode(benchmark::State& state) {
  auto& p = peer();
  for (auto _ : state) state.SetIterationTime(p.result["ns_per_decode"].get<double>() / 1e9);
  state.counters["heap_MB"] = p.result["heap_bytes"].get<double>() / 1e6;
  state.counters["peak_rss_MB"] = p.result["max_rss_kb"].get<double>() / 1e3;
}
BENCHMARK(BM_KiwiSchemaDecodeMessageOnNode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_DecodeFigCanvas(benchmark::State& state) {
  auto& p = peer();
  for (auto _ : state) {
    Json doc = fig::decode_fig_canvas(p.canvas, "bench.fig");
    benchmark::DoNotOptimize(doc.size());
  }
  state.counters["canvas_MB"] = p.canvas.size() / 1e6;
}
BENCHMARK(BM_DecodeFigCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();



}  // namespace

BENCHMARK_MAIN();
