// The voice presets' regular expressions in V8, the engine of the page checker: every pattern
// rule of every preset compiles with its flags and the Unicode flag, the German address rule
// flags the wrong form in the preset's German examples and passes their corrected versions, and
// the Danish rules flag what they name.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/support.hpp"
#include "systems/voice_presets.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// The line of an example body that starts with the given label, without the label.
std::string line_after(const std::string& body, std::string_view label) {
  // Finds the first place where the label occurs. With "Before: Du\nAfter: Sie" and the label
  // "Before: ", the text starts at 8 and ends at the line feed at 10, which gives "Du". A missing
  // label gives an empty string.
  std::size_t at = body.find(label);
  if (at == std::string::npos) return {};
  at += label.size();
  std::size_t end = body.find('\n', at);
  // On a last line without a line feed the rest of the body is taken.
  return body.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// With node -e there is no script path, so the first extra argument is process.argv[1]. A preset
// pattern that doesn't compile is noted under broken and the loop goes on, so one run reports on
// every preset. The Danish patterns compile outside the try, so a bad one ends the run with an
// error.
const char* kCheck = R"js(
const presets = JSON.parse(process.argv[1]);
const out = {};
for (const [name, p] of Object.entries(presets)) {
  const report = { broken: [], registerMisses: [], registerFalse: [], registerHits: 0 };
  let register = null;
  for (const r of p.rules) {
    try {
      const re = new RegExp(r.pattern, (r.flags || "") + "u");
      if (r.id === "register-de") register = re;
    } catch (e) {
      report.broken.push(r.id + ": " + e.message);
    }
  }
  if (register) {
    for (const s of p.before) if (register.test(s)) report.registerHits++;
    for (const s of p.after) if (register.test(s)) report.registerFalse.push(s);
  } else {
    report.broken.push("no register-de rule");
  }
  out[name] = report;
}
const da = JSON.parse(process.argv[2]);
const compile = (r) => new RegExp(r.pattern, (r.flags || "") + "u");
out.danish = {
  register: ["Kontroller venligst Deres indtastning.", "Vi sender Dem en kvittering.", "Tak, Deres ordre er sendt."].map((s) => compile(da["register-da"]).test(s)),
  registerFine: ["De fleste kunder vælger dette.", "Du kan skifte adgangskode her."].map((s) => compile(da["register-da"]).test(s)),
  split: ["Skift din adgangs kode.", "Opret en Bruger konto i dag.", "Ring til kunde service."].map((s) => compile(da["no-særskrivning"]).test(s)),
  splitFine: ["Skift din adgangskode.", "Opret en brugerkonto i dag.", "Ring til kundeservice."].map((s) => compile(da["no-særskrivning"]).test(s)),
};
process.stdout.write(JSON.stringify(out));
)js";

TEST(VoicePresetPatterns, CompileInV8AndCatchTheWrongAddress) {
  Json presets = Json::object();
  Json danish = Json::object();
  for (std::string_view name : systems::voice_preset_names()) {
    // A new folder for each preset keeps one preset's files from mixing with another's.
    files::TempDir dir("voice-patterns-");
    systems::voice_preset_files(dir.path(), name, "Acme");
    Json entry = {{"rules", Json::array()}, {"before", Json::array()}, {"after", Json::array()}};
    Json rules = systems::read_yaml_file(dir.path() / "voice/rules.yaml");
    for (const Json& r : rules) {
      // Other rule types are skipped, and so is a rule without a type.
      if (r.value("type", "") != "pattern") continue;
      entry["rules"].push_back({{"id", r["id"]}, {"pattern", r["pattern"]}, {"flags", r.value("flags", "")}});
      // The Danish rules come from the plain preset alone. They are keyed by id because the script
      // picks them by id.
      if (name == "plain") danish[r["id"].get<std::string>()] = {{"pattern", r["pattern"]}, {"flags", r.value("flags", "")}};
    }
    const Json overview = systems::load_voice_system(dir.path());
    for (const Json& ex : overview["examples"]) {
      // The register-de rule is tried on German sentences only, so examples in other languages
      // stay out.
      if (ex["locale"] != "de") continue;
      const std::string body = ex["body"].get<std::string>();
      entry["before"].push_back(line_after(body, "Before: "));
      entry["after"].push_back(line_after(body, "After: "));
    }
    presets[std::string(name)] = entry;
  }
  auto r = test::run_program({"node", "-e", kCheck, json::compact(presets), json::compact(danish)});
  // A failed run leaves no report to parse, so the test stops here and shows what node wrote to
  // stderr.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = json::parse(r.out);
  ASSERT_TRUE(report) << r.out;
  // Walks the preset names and not the report's keys, because the report also holds the "danish"
  // entry.
  for (std::string_view name : systems::voice_preset_names()) {
    const Json& p = (*report)[std::string(name)];
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(p["broken"], Json::array());
    // One hit among the wrong versions is enough, but not a single corrected version may match.
    EXPECT_GE(p["registerHits"].get<int>(), 1);
    EXPECT_EQ(p["registerFalse"], Json::array());
  }
  const Json& da = (*report)["danish"];
  // The results stand in the order of the sentences in the script. In the fine pair, "De fleste"
  // opens with the article De, which the rule must not take for the formal address.
  EXPECT_EQ(da["register"], Json::parse("[true,true,true]"));
  EXPECT_EQ(da["registerFine"], Json::parse("[false,false]"));
  // Each split sentence has a partner below with the word joined, such as "adgangs kode" and
  // "adgangskode", so the rule has to tell them apart by the space.
  EXPECT_EQ(da["split"], Json::parse("[true,true,true]"));
  EXPECT_EQ(da["splitFine"], Json::parse("[false,false,false]"));
}

}  // namespace
