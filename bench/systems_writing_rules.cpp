// The per-language writing rules: the one-time build (34 built-in language files parsed and
// compiled into rule sets) and the deep copy every page check receives. Peer: parsing the same
// built value from its JSON text, measured in the same run, which is what a check would pay if
// the rules were handed over as text instead of copied.
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "systems/voices.hpp"

using namespace morvane;

namespace {

std::size_t text_bytes() {
  std::size_t n = 0;
  for (std::string_view code : systems::writing_language_codes()) {
    if (auto t = resources::find("agent/guides/writing/" + std::string(code) + ".yaml")) n += t->size();
  }
  return n;
}

void BM_BuildWritingRules(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(systems::build_writing_rules());
  state.counters["KB"] = static_cast<double>(text_bytes()) / 1024.0;
}
BENCHMARK(BM_BuildWritingRules)->Unit(benchmark::kMillisecond);

void BM_CopyPerCheck(benchmark::State& state) {
  benchmark::DoNotOptimize(systems::writing_rules());  // the build, outside the loop
  for (auto _ : state) benchmark::DoNotOptimize(systems::writing_rules());
}
BENCHMARK(BM_CopyPerCheck)->Unit(benchmark::kMicrosecond);

void BM_PeerParseBuiltValueFromJson(benchmark::State& state) {
  std::string text = json::compact(systems::writing_rules());
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.counters["KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_PeerParseBuiltValueFromJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
