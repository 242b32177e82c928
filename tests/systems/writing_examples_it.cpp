// Every pattern of the per-language writing files, as our YAML reader reads it, compiled and run
// in V8 (node) the way the page checker runs it: each rule flags all its `bad` sentences and none
// of its `fine` ones.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "support/support.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

using namespace morvane;

namespace {

TEST(WritingExamples, EveryRuleFlagsItsBadSentencesAndNoFineOne) {
  Json all = Json::object();
  for (std::string_view code : systems::writing_language_codes()) {
    auto text = resources::find("agent/guides/writing/" + std::string(code) + ".yaml");
    ASSERT_TRUE(text) << code;
    all[std::string(code)] = systems::parse_yaml(*text)["rules"];
  }
  files::TempDir dir{"writing-examples-"};
  auto input = dir.path() / "rules.json";
  files::write_file_atomic(input, json::compact(all));
  auto run = test::run_program({"node", std::string(MORVANE_TEST_DIR) + "/writing_examples.mjs", input.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" 0 faults"), std::string::npos) << run.out;
}

}  // namespace
