// The kiwi decoder against the independent codec: random schemas and messages, encoded and
// decoded by kiwi-schema, must decode to the same tree with ours.
#include <gtest/gtest.h>

#include "fig/kiwi.hpp"
#include "fig_support.hpp"

namespace morvane::fig {
namespace {

namespace fs = std::filesystem;
using test::fig::canonical;

TEST(KiwiCorpus, GeneratedMessagesDecodeAsTheIndependentCodecDecodesThem) {
  files::TempDir dir("morvane-kiwi-");
  constexpr int kCases = 1000;
  auto r = test::run_program({"node", (test::fig::test_dir() / "kiwi_corpus.mjs").string(),
                              dir.path().string(), "20261215", std::to_string(kCases)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int compared = 0;
  for (int i = 0; i < kCases; ++i) {
    std::string base = (dir.path() / ("case-" + std::to_string(i))).string();
    std::string schema_bytes = files::read_whole_file(base + ".schema");
    std::string message_bytes = files::read_whole_file(base + ".message");
    auto expected = json::parse(files::read_whole_file(base + ".json"));
    ASSERT_TRUE(expected) << base;
    kiwi::Schema schema = kiwi::decode_schema(schema_bytes);
    const kiwi::Definition* def = schema.find("Message");
    ASSERT_NE(def, nullptr) << base;
    kiwi::Message m = kiwi::decode_message(schema, *def, message_bytes);
    Json got = canonical(m.root());
    ASSERT_EQ(got, *expected) << base << "\n got: " << got.dump() << "\nwant: " << expected->dump();
    ++compared;
  }
  EXPECT_EQ(compared, kCases);
}

// Every prefix of a valid message is refused cleanly (or, when the cut falls after the end,
// decodes); none reads past its bytes (the sanitizer builds of the fuzz target check the same).
TEST(KiwiCorpus, TruncatedMessagesAndSchemasFailWithADecodeError) {
  files::TempDir dir("morvane-kiwi-");
  auto r = test::run_program({"node", (test::fig::test_dir() / "kiwi_corpus.mjs").string(),
                              dir.path().string(), "99", "20"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < 20; ++i) {
    std::string base = (dir.path() / ("case-" + std::to_string(i))).string();
    std::string schema_bytes = files::read_whole_file(base + ".schema");
    std::string message_bytes = files::read_whole_file(base + ".message");
    for (std::size_t n = 0; n < schema_bytes.size(); ++n)
      EXPECT_THROW(kiwi::decode_schema(std::string(schema_bytes.substr(0, n))), kiwi::DecodeError) << base;
    kiwi::Schema schema = kiwi::decode_schema(schema_bytes);
    const kiwi::Definition* def = schema.find("Message");
    for (std::size_t n = 0; n < message_bytes.size(); ++n) {
      std::string cut = message_bytes.substr(0, n);
      EXPECT_THROW(kiwi::decode_message(schema, *def, cut), kiwi::DecodeError) << base << " cut " << n;
    }
  }
}

}  // namespace
}  // namespace morvane::fig
