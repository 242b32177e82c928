#include "export/page_script.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/json.hpp"

using namespace morvane;

TEST(XmlText, KeepsWhatXmlAllowsBreaksLinesAtTabsAndFormFeedsAndDropsTheRest) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"one\vtwo", "one\ntwo"},
      {"page\fnext", "page\nnext"},
      {std::string("nul\0x", 5), "nulx"},
      {"\x01\x02\x08\x0e\x1f\x7f", "\x7f"},  // DEL is a Char in XML 1.0
      {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c", "abc"},                          // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD\xEE\x80\x80", "\xEF\xBF\xBD\xEE\x80\x80"},              // U+FFFD, U+E000
      {"\xED\xA0\x80x", "x"},                                                 // a surrogate
      {"\xC0\xAFx\xE2\x82", "x"},                                             // overlong, cut
      {"\x80\xBF" "ok", "ok"},                                                // stray continuations
      {"€4M · 18 mo 🚀", "€4M · 18 mo 🚀"},
      {"\xF4\x90\x80\x80z", "z"},                                             // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(exporting::xml_text(c.in), c.out) << json::compact(Json(c.in));

  // Random byte strings, heavy in control characters and in the bytes of U+FFFE: what comes out
  // is valid UTF-8 (the JSON writer refuses anything else) of allowed characters only, and
  // passing it through again changes nothing.
  const std::string alphabet = std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f ab\x7f", 13) +
                               "\xC2\xA0\xE2\x82\xAC\xEF\xBF\xBE\xBD\xED\xA0\x80\xF0\x9F\x9A\x80";
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const std::regex forbidden(R"(\\[bf]|\\u00[01][0-9a-f]|\\ufff[ef])");
  for (int round = 0; round < 3000; ++round) {
    std::string in;
    const int n = static_cast<int>(next() % 24);
    for (int k = 0; k < n; ++k) in += alphabet[next() % alphabet.size()];
    const std::string out = exporting::xml_text(in);
    std::string escaped;
    ASSERT_NO_THROW(escaped = Json(out).dump(-1, ' ', true)) << json::compact(Json(std::vector<int>(in.begin(), in.end())));
    EXPECT_FALSE(std::regex_search(escaped, forbidden)) << escaped;
    EXPECT_EQ(exporting::xml_text(out), out);
  }
}

TEST(XmlText, EveryStringOfAValueAtAnyDepth) {
  Json v = json::parse(R"({"texts":[{"text":"a\u000bb","size":12,"font":"F\u0001"}],"n":null})").value();
  exporting::make_xml_text(v);
  EXPECT_EQ(json::compact(v), R"({"texts":[{"text":"a\nb","size":12,"font":"F"}],"n":null})");
}
