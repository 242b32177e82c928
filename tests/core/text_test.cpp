/*
 * Pins down the text helpers byte by byte: UTF-8 repair, Base64, percent escapes, line and
 * white-space splitting, ASCII folding and hex. The tests share no state, and most loop over a
 * table and print the input on failure, so a broken row names itself. Bad input is met in
 * different ways: Base64 decoding throws Error, while percent decoding and UTF-8 repair still
 * return a string.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/text.hpp"

#include <tuple>
#include <vector>

using namespace morvane;

// One U+FFFD stands for each maximal ill-formed part, not for each byte: the cut-short "\xE2\x82"
// is a valid beginning and gives one, while in "\xED\xA0\x80" the second byte can't follow the
// first, so all three bytes give one each.
TEST(Utf8, LossyReplacesEachMaximalIllFormedPart) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"", "", true},
      {"plain ascii", "plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},              // overlong: two parts
      {"\xE2\x82", "\xEF\xBF\xBD", false},                          // cut short: one part
      {"\xE2\x82x", "\xEF\xBF\xBDx", false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // > U+10FFFF
      {"\xF0\x9F\x98", "\xEF\xBF\xBD", false},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.in;
    // Whatever came in, the repaired text must itself be valid.
    EXPECT_TRUE(text::is_valid_utf8(text::utf8_lossy(c.in)));
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 0 to 256 cover every remainder modulo three, and so every amount of padding; the
  // longest part holds every byte value.
  for (size_t n = 0; n <= all.size(); ++n) {
    std::string part = all.substr(0, n);
    EXPECT_EQ(text::base64_decode(text::base64_encode(part)), part) << n;
  }
  EXPECT_EQ(text::base64_encode(""), "");
  EXPECT_EQ(text::base64_encode("f"), "Zg==");
  EXPECT_EQ(text::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(text::base64_encode("foo"), "Zm9v");
  // The bits 111110 111111 1111 fill up to 62, 63 and 60, which reaches both "+" and "/" of the
  // standard alphabet.
  EXPECT_EQ(text::base64_encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, StrictDecodingRefusesInTheProgramsWords) {
  // "Zg==" is the one accepted spelling of "f". "Zh==" carries the same eight bits, but the last
  // four bits of "h" are 0001 and would be dropped silently, so two texts would decode to the same
  // bytes.
  const char* refused[] = {
      "Zm9v!A==", "Zm 9v", "Zm9v\n", "Zg=a",
      "Zg", "Zm8", "Zg=", "Zm8==",  // padding missing, or too much
      "Z",
      "Zh==", "Zm9=",  // non-zero trailing bits
      "Zm-v",          // the URL-safe alphabet is not the standard one
  };
  for (const char* in : refused) {
    try {
      text::base64_decode(in);
      // Reached only if nothing was thrown; it records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << in << " decoded";
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), "the data isn't valid Base64") << in;
    }
  }
}

TEST(PercentEscapes, DecodeAndEncode) {
  // A "%" without two hex digits after it stays as it is, and reading resumes at the very next
  // character: in "%%41" the first "%" is kept and "%41" becomes "A". A "+" is never turned into a
  // space.
  struct Case {
    std::string in, out;
  } decode[] = {
      {"a%20b", "a b"}, {"%%41", "%A"}, {"%4", "%4"}, {"%", "%"}, {"50%", "50%"},
      {"%zz%41", "%zzA"}, {"a+b", "a+b"}, {"%2F%2f", "//"}, {"%FF", "\xFF"}, {"%e2%82%ac", "\xE2\x82\xAC"},
  };
  for (const auto& c : decode) EXPECT_EQ(text::percent_decode(c.in), c.out) << c.in;
  EXPECT_EQ(text::percent_encode("a b/c~d-e.f_g"), "a%20b%2Fc~d-e.f_g");
  EXPECT_EQ(text::percent_encode("\xC3\xA9+&"), "%C3%A9%2B%26");
  EXPECT_EQ(text::percent_encode(""), "");
}

TEST(Lines, SplitAtLineFeedsWithoutTheirCarriageReturns) {
  // A line feed ends a line and doesn't open another, so "one\n" is one line and empty input has
  // none. Just one carriage return goes with it: "cr\r\r\n" keeps the first.
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"a\n\nb\n\n", {"a", "", "b", ""}},
      {"\n", {""}},
      {"cr\r\r\n", {"cr\r"}},
      {"inner\rcr", {"inner\rcr"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::split_lines(c.in), c.out) << c.in;
}

TEST(WhiteSpace, TrimAndSplitUseUnicodeWhiteSpace) {
  // Splitting drops empty pieces, so input of white space alone gives no pieces at all. A line
  // separator inside the text survives the trim but still splits it.
  struct Case {
    std::string in, trimmed;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", "", {}},
      {" \t\r\n", "", {}},
      {"\u2003 x y\u3000\n", "x y", {"x", "y"}},
      {"\u00A0a\u2028b\u0085", "a\u2028b", {"a", "b"}},
      {"\u200Bzero\u200B", "\u200Bzero\u200B", {"\u200Bzero\u200B"}},  // zero width space is no white space
      {"  \xFF  a", "\xFF  a", {"\xFF", "a"}},                         // an ill-formed byte stops the trim
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_white_space(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::split_white_space(c.in), c.pieces) << c.in;
  }
}

TEST(Ascii, CaseVisibleTextConstantTimeAndHex) {
  EXPECT_EQ(text::ascii_lower("Content-TYPE \xC3\x89"), "content-type \xC3\x89");
  const std::tuple<std::string, std::string, bool> same[] = {
      {"Location", "location", true}, {"", "", true}, {"ab", "abc", false},
      {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
      {"a-b", "A_B", false},
  };
  for (const auto& [a, b, equal] : same) EXPECT_EQ(text::ascii_iequals(a, b), equal) << a << " " << b;
  // Tab is the one control character let through; DEL, NUL, line feed and bytes above 0x7F are
  // not.
  const std::pair<std::string, bool> visible[] = {
      {"abc ~!", true}, {"a\tb", true}, {"", true}, {"a\nb", false}, {"a\x7f", false},
      {"caf\xC3\xA9", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [t, ok] : visible) EXPECT_EQ(text::is_visible_ascii(t), ok) << t;
  EXPECT_TRUE(text::constant_time_equals("token-1", "token-1"));
  EXPECT_TRUE(text::constant_time_equals("", ""));
  EXPECT_FALSE(text::constant_time_equals("token-1", "token-2"));
  EXPECT_FALSE(text::constant_time_equals("token", "token-1"));
  // The explicit length is needed because the first byte is NUL, where a plain C string would end.
  EXPECT_EQ(text::hex_encode(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(text::hex_encode(std::string("\x00\x0f\xa5\xff", 4), true), "000FA5FF");
  EXPECT_EQ(text::hex_encode(""), "");
}
