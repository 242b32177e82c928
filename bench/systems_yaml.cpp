// Parsing 350 KB of the YAML subset: 34 texts shaped like the built-in per-language writing-rules
// files (header comments, notes, rules with match lists, double-quoted patterns with escapes,
// messages, example sentences). Peer: nlohmann's JSON parser on the same value written as JSON,
// measured in the same run.
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;

namespace {

// Builds synthetic rule files in memory and times two parsers on the values they hold.
// language_file makes one text from its index alone, so the joined corpus and the list of separate
// files have the same content: the list is what gets parsed, the joined text only supplies the
// byte count. The JSON side is derived from the YAML parser's own output, so that parser must
// accept these texts before the peer can run.
std::string language_file(int n) {
  // Two letters, the first changing fastest: 0 gives "aa", 25 "za", 26 "ab" and 33 "hb", so the 34
  // codes differ.
  std::string code = std::string(1, static_cast<char>('a' + n % 26)) + static_cast<char>('a' + n / 26);
  std::string t;
  t += "# Language " + code + ": phrases and constructions that read as machine-written.\n";
  t += "# Read this with ../writing.md. Morvane's check applies `rules` to pages whose <html lang>\n";
  t += "# is this language (" + code + "-XX, " + code + "-YY). The rule format is that of rules.yaml\n";
  t += "# with the types avoid and pattern; bad and fine are sentences the rule must and must not flag.\n";
  t += "language: Language " + code + "\ncode: " + code + "\nnotes:\n";
  for (int i = 0; i < 6; ++i) {
    t += "  - \"Stock openers and closers read as filler: cut them, say the specific thing (note " +
         std::to_string(i) + ").\"\n";
  }
  t += "rules:\n";
  // Rule 0 is the word list and the other nine are patterns; r % 3 makes rules 0, 3, 6 and 9 info
  // and the rest warning.
  for (int r = 0; r < 10; ++r) {
    t += "  - id: ai-rule-" + std::to_string(r) + "\n";
    if (r == 0) {
      t += "    type: avoid\n    match: [delve, tapestry, seamlessly, 'game changer', unlock, elevate, "
           "'in the realm of', robust, leverage, synergy, holistic, empower]\n";
    } else {
      t += "    type: pattern\n";
      // Escaped twice, for C++ and for YAML's double quotes: four backslashes here are two in the
      // text and one in the parsed pattern, so it ends up with \p{L} and \s.
      t += "    pattern: \"(?<![\\\\p{L}\\\\p{N}])(it'?s|this is|that'?s)\\\\s+not\\\\s+(just|only|merely)"
           "[^.!?,;\\\\u2013\\\\u2014]{1,60}(it'?s|but)(?![\\\\p{L}])\"\n    flags: i\n";
    }
    t += "    severity: " + std::string(r % 3 ? "warning" : "info") + "\n";
    t += "    message: \"'{match}' is a stock phrase models overuse; say the specific thing.\"\n";
    t += "    brief: Say the specific thing instead of the stock phrase.\n";
    // In YAML a # after a space starts a comment, so the value ends at "page." and the parser has
    // a trailing comment to drop.
    t += "    why: Readers recognise machine-made copy and stop trusting the page. # reason\n";
    t += "    bad:\n";
    for (int b = 0; b < 4; ++b) {
      t += "      - \"It's not just a tool, it's a whole new way to work, number " + std::to_string(b) + ".\"\n";
    }
    t += "    fine:\n";
    for (int f = 0; f < 3; ++f) {
      t += "      - The report lists every invoice that is more than 30 days late, row " + std::to_string(f) + ".\n";
    }
  }
  return t;
}

const std::string& corpus() {
  static const std::string* text = [] {
    auto* out = new std::string();
    for (int n = 0; n < 34; ++n) *out += language_file(n);
    return out;
  }();
  return *text;
}

// The same 34 files, each parsed on its own as the program parses them.
const std::vector<std::string>& files_of_corpus() {
  static const std::vector<std::string>* list = [] {
    auto* out = new std::vector<std::string>();
    for (int n = 0; n < 34; ++n) out->push_back(language_file(n));
    return out;
  }();
  return *list;
}

// The texts are built before the loop, and corpus() is first needed after it, so neither is timed.
void BM_ParseYamlSubset(benchmark::State& state) {
  const auto& texts = files_of_corpus();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(systems::parse_yaml(t));
  }
  // One iteration parses all 34 texts, so the bytes processed are the corpus size times the
  // iterations; the KB counter is for a single pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(corpus().size()));
  state.counters["KB"] = static_cast<double>(corpus().size()) / 1024.0;
}
BENCHMARK(BM_ParseYamlSubset)->Unit(benchmark::kMillisecond);

// Converting to JSON happens before the loop, leaving only Json::parse timed. Comments and layout
// are lost on the way, so the byte count is taken from the JSON itself; compare the time per
// iteration with the YAML run, since the two throughputs rest on different sizes.
void BM_PeerJsonParseOfTheSameValues(benchmark::State& state) {
  std::vector<std::string> jsons;
  std::size_t bytes = 0;
  for (const auto& t : files_of_corpus()) {
    jsons.push_back(json::compact(systems::parse_yaml(t)));
    bytes += jsons.back().size();
  }
  for (auto _ : state) {
    for (const auto& j : jsons) benchmark::DoNotOptimize(Json::parse(j));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  state.counters["KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_PeerJsonParseOfTheSameValues)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
