// The kiwi decoder on hand-made hostile schemas and messages: every one fails with a decode
// error, quickly and without deep recursion or large allocations.
#include <gtest/gtest.h>

#include <string>

#include "fig/kiwi.hpp"

namespace morvane::fig::kiwi {
namespace {

using namespace std::string_literals;

// A binary schema: definitions of (name, kind, fields), each field (name, type, array, value);
// the type as the format stores it (negative for the built-in types, else a definition index).
struct F {
  std::string name;
  int type;
  bool array = false;
  // For a message field this is the number that introduces it in the data; for an enumeration
  // entry it is the stored number. Struct fields leave it at 0.
  unsigned value = 0;
};
struct D {
  std::string name;
  int kind;
  std::vector<F> fields;
};

// Writes 7 bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC
// 02. The loop tests at its end so that 0 still writes one byte.
void var_uint(std::string& out, std::uint32_t v) {
  do {
    std::uint8_t b = v & 127;
    v >>= 7;
    if (v) b |= 128;
    out.push_back(static_cast<char>(b));
  } while (v);
}

// Writes the definitions in list order, so a definition's index in `defs` is the number by which
// field types refer to it. Nothing is checked here, which lets the tests build schemas that refer
// to themselves.
std::string schema_bytes(const std::vector<D>& defs) {
  std::string out;
  var_uint(out, static_cast<std::uint32_t>(defs.size()));
  for (const auto& d : defs) {
    out += d.name + '\0';
    out.push_back(static_cast<char>(d.kind));
    var_uint(out, static_cast<std::uint32_t>(d.fields.size()));
    for (const auto& f : d.fields) {
      out += f.name + '\0';
      // Zigzag coding keeps small negative numbers short: -4 becomes 7, -2 becomes 3, and
      // definition index 3 becomes 6.
      var_uint(out, static_cast<std::uint32_t>((f.type << 1) ^ (f.type >> 31)));
      out.push_back(f.array ? 1 : 0);
      var_uint(out, f.value);
    }
  }
  return out;
}

constexpr int kStruct = 1, kMessage = 2, kEnum = 0;
constexpr int kUint = -4, kByte = -2;

// The schema is decoded outside the try block, so a refusal there fails the test instead of
// passing for the expected error. The text must match exactly, which tells the different limits
// apart.
void expect_refused(const std::vector<D>& defs, const std::string& message, const char* why) {
  Schema schema = decode_schema(schema_bytes(defs));
  const Definition* m = schema.find("Message");
  ASSERT_NE(m, nullptr);
  try {
    decode_message(schema, *m, message);
    ADD_FAILURE() << "decoded: " << why;
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), why);
  }
}

TEST(Kiwi, AStructHoldingItselfHitsTheNestingCap) {
  // Field "a" of A has type 0, which is A itself. Struct fields carry no numbers in the data, so
  // the descent uses no bytes and one byte of message is enough to start it.
  expect_refused({{"A", kStruct, {{"a", 0}}}, {"Message", kMessage, {{"a", 0, false, 1}}}}, "\x01"s,
                 "nested too deeply");
}

TEST(Kiwi, AMessageNestedWithoutEndHitsTheNestingCap) {
  // Each 01 byte opens one more level of field "m". With 100000 of them the data can't run out
  // before the cap is reached.
  expect_refused({{"Message", kMessage, {{"m", 0, false, 1}}}}, std::string(100000, '\x01'),
                 "nested too deeply");
}

TEST(Kiwi, EmptyStructsDoublingAtEachLevelRunOutOfTheValueBudget) {
  std::vector<D> defs{{"S0", kStruct, {}}};
  // Definition i holds two of definition i - 1, so S40 would expand to 2^40 empty S0 values
  // without using a byte. Since S0 has index 0, the name's number equals the index, and type 40
  // below means S40.
  for (int i = 1; i <= 40; ++i)
    defs.push_back({"S" + std::to_string(i), kStruct, {{"a", i - 1}, {"b", i - 1}}});
  defs.push_back({"Message", kMessage, {{"x", 40, false, 1}}});
  expect_refused(defs, "\x01\x00"s, "more values than the data can hold");
}

TEST(Kiwi, ArraysLongerThanTheirDataAreRefusedBeforeAnyAllocation) {
  // Field 1, then the array length 4294967295 as a five-byte number.
  std::string huge = "\x01\xFF\xFF\xFF\xFF\x0F"s;
  expect_refused({{"Message", kMessage, {{"xs", kUint, true, 1}}}}, huge, "array longer than the data");
  expect_refused({{"Message", kMessage, {{"xs", kByte, true, 1}}}}, huge, "unexpected end of data");
  // Elements of an empty struct take no bytes, so the length can't be refused by comparing it with
  // the remaining data; the value budget has to stop it.
  expect_refused({{"E", kStruct, {}}, {"Message", kMessage, {{"xs", 0, true, 1}}}}, huge,
                 "more values than the data can hold");
}

TEST(Kiwi, UnknownFieldsAndEnumerationValuesAreRefused) {
  std::vector<D> defs{{"Kind", kEnum, {{"A", 0, false, 0}, {"B", 0, false, 7}}},
                      {"Message", kMessage, {{"k", 0, false, 1}}}};
  // Field 2 isn't defined. In the next message field 1 is, but 3 is neither of the enumeration's
  // numbers 0 and 7.
  expect_refused(defs, "\x02\x00"s, "unknown message field");
  expect_refused(defs, "\x01\x03\x00"s, "unknown enumeration value");
  Schema schema = decode_schema(schema_bytes(defs));
  Message m = decode_message(schema, *schema.find("Message"), "\x01\x07\x00"s);
  EXPECT_EQ(m.root().get("k").text(), "B");
  EXPECT_FALSE(m.root().get("missing"));
  // A missing member, and a lookup on a value that isn't an object, both give a false value, so
  // lookups can be chained without checks.
  EXPECT_FALSE(m.root().get("k").get("k"));
}

TEST(Kiwi, SchemasThatCannotHoldWhatTheyAnnounceAreRefused) {
  // The literals are split because a hex escape would otherwise swallow a following "A" or "f".
  // The cases are a huge definition count, a huge field count, kind 3, the types 32, 2 and -9 in a
  // schema of one definition, and a name without its terminator.
  for (const std::string& bytes : {"\xFF\xFF\xFF\xFF\x0F"s, "\x01" "A\0\x01\xFF\xFF\xFF\xFF\x0F"s,
                                   "\x01" "A\0\x03\x00"s, "\x01" "A\0\x01\x01" "f\0\x40\x00\x00"s,
                                   "\x01" "A\0\x01\x01" "f\0\x04\x00\x00"s,
                                   "\x01" "A\0\x01\x01" "f\0\x11\x00\x00"s, "\x01" "A"s}) {
    EXPECT_THROW(decode_schema(bytes), DecodeError) << testing::PrintToString(bytes);
  }
}

TEST(Kiwi, ALaterCopyOfAFieldKeepsTheFirstPlaceAndTakesTheLastValue) {
  std::vector<D> defs{{"Message", kMessage, {{"a", kUint, false, 1}, {"b", kUint, false, 2}}}};
  Schema schema = decode_schema(schema_bytes(defs));
  // Field 1 is 5, field 2 is 6, field 1 again is 9, and 00 ends the message. The result has two
  // members, with "a" still first but holding 9.
  Message m = decode_message(schema, *schema.find("Message"), "\x01\x05\x02\x06\x01\x09\x00"s);
  ASSERT_EQ(m.root().size(), 2u);
  EXPECT_EQ(m.root().member_name(0), "a");
  EXPECT_EQ(m.root().member(0).uint32(), 9u);
  EXPECT_EQ(m.root().get("b").uint32(), 6u);
}

}  // namespace
}  // namespace morvane::fig::kiwi
