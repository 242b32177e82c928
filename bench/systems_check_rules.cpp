// `check_rules` on a voice the size of a preset (three locales, 24 rules, 40 terms, a voice guide)
// inside a generated design system: everything the page checker gets from the project, read and
// compiled afresh as on every check. Peer: only reading the same five files' bytes, measured in the
// same run.
#include <benchmark/benchmark.h>

#include "core/files.hpp"
#include "systems/design_system.hpp"
#include "systems/voices.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Writes one project folder to disk, with a design system and a voice side by side, then times a
// whole rule check on it and plain reads of files from it. The constructor does all the writing.
// Both benchmarks get the same instance from fixture() before their loops begin, so building it
// stays out of the measured time.
struct Fixture {
  files::TempDir dir{"check-rules-bench-"};
  // Must stay declared after dir: members are initialised in declaration order, and this path is
  // built from dir.
  fs::path voice = dir.path() / "voice";
  Fixture() {
    systems::write_design_system(dir.path() / "design-system", systems::Theme{});
    fs::create_directories(voice);
    files::write_file_atomic(voice / "voice.yaml",
                             "spec: voice-system/0.1\nname: '{brand}'\nversion: 0.1.0\npreset: plain\n"
                             "source_locale: en\nlocales: [da, de]\nfallback:\n  default: [en]\n"
                             "readability:\n  en: {measure: flesch-kincaid-grade, max: 9}\n"
                             "  da: {measure: lix, max: 40}\n  de: {measure: wiener-sachtextformel, max: 9}\n"
                             "writing:\n  off: [ai-dashes]\n");
    std::string rules = "# Checkable rules of the voice.\n";
    // i % 3 deals out the three rule types in turn, eight of each; the index in the id keeps the
    // ids unique.
    for (int i = 0; i < 24; ++i) {
      std::string id = "rule-" + std::to_string(i);
      if (i % 3 == 0) {
        // The space after each \x92 ends the hex escape; a hex digit directly behind it would be
        // read as part of it.
        rules += "- id: " + id + "\n  type: avoid\n  match: ['utilize \xe2\x86\x92 use', 'please note \xe2\x86\x92 (drop it)', "
                 "leverage, 'in order to \xe2\x86\x92 to']\n  severity: warning\n  message: Say {match} plainly.\n"
                 "  why: People skim.\n  brief: Plain words only.\n";
      } else if (i % 3 == 1) {
        // i runs 1, 4, 7, ... 22 here, alternately odd and even, so four of these rules are for en
        // (1, 7, 13, 19) and four for de.
        rules += "- id: " + id + "\n  type: length\n  max_words: 6\n  applies_to: pattern:button\n"
                 "  severity: suggestion\n  message: Keep buttons short.\n  locales: [" +
                 std::string(i % 2 ? "en" : "de") + "]\n";
      } else {
        rules += "- id: " + id + "\n  type: pattern\n  pattern: '\\b(click here|learn more)\\b'\n  flags: i\n"
                 "  severity: error\n  message: Name the destination instead of {match}.\n";
      }
    }
    files::write_file_atomic(voice / "rules.yaml", rules);
    std::string terms;
    // The number keeps preferred words distinct, while 'work area (old)' repeats in all 40 terms.
    // en and da use inline maps, de an indented block, so both YAML styles are read.
    for (int i = 0; i < 40; ++i) {
      std::string n = std::to_string(i);
      terms += "- id: term-" + n + "\n  definition: What term " + n + " means.\n"
               "  en: {preferred: Workspace" + n + ", forbidden: [space" + n + ", 'work area (old)']}\n"
               "  da: {preferred: Arbejdsrum" + n + ", forbidden: [workspace" + n + "]}\n"
               "  de:\n    preferred: Arbeitsbereich" + n + "\n    forbidden:\n      - Workspace" + n + "\n";
    }
    files::write_file_atomic(voice / "terms.yaml", terms);
    files::write_file_atomic(voice / "VOICE.md",
                             "---\ntraits:\n  - is: plain\n    not: blunt\ntone:\n  funny_serious: 4\n---\n"
                             "# The voice\n\nWrite plainly.\n");
  }
};

// Built on the first call and kept until the process ends, so whichever benchmark runs first pays
// for the setup.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_CheckRulesOnAPresetSizedVoice(benchmark::State& state) {
  auto& f = fixture();
  // Takes the parent folder, which holds both voice and design-system.
  for (auto _ : state) benchmark::DoNotOptimize(systems::check_rules(f.dir.path()));
}
BENCHMARK(BM_CheckRulesOnAPresetSizedVoice)->Unit(benchmark::kMicrosecond);

void BM_PeerReadTheSameFiles(benchmark::State& state) {
  auto& f = fixture();
  const fs::path paths[] = {f.voice / ".none", f.voice / "voice.yaml", f.voice / "terms.yaml",
                            f.voice / "rules.yaml", f.dir.path() / "design-system" / "tokens.css"};
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(files::read_file(p));
  }
}
BENCHMARK(BM_PeerReadTheSameFiles)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
