/*
 * Turns Base64 text into bytes through a lookup table built at compile time. Groups without
 * padding go through one loop, and a last group that ends in "=" is decoded after it by stricter
 * rules. Any failure throws, so a caller gets the whole result or none.
 */
#include "render/base64.hpp"

#include <array>
#include <cstdint>

#include "core/error.hpp"

namespace morvane::render {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks a byte outside the alphabet, "=" included, so padding met inside the main loop is
  // refused.
  for (auto& v : t) v = -1;
  constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

[[noreturn]] void fail(std::string reason) { throw Error("invalid Base64", {std::move(reason)}); }

}  // namespace

std::string decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) fail("its length is not a multiple of four");
  std::string out;
  if (text.empty()) return out;
  size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  // The loops write through a raw pointer, so the size must be exact: "TWE=" gives 4 / 4 * 3 - 1 =
  // 2 bytes.
  out.resize(text.size() / 4 * 3 - pad);
  // Unsigned, because a byte above 0x7f held in a signed char would index before the table.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t full = text.size() / 4 - (pad ? 1 : 0);
  char* o = out.data();
  for (size_t g = 0; g < full; ++g, in += 4) {
    int a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
    // Entries are 0 to 63 or -1, so the OR is negative exactly when at least one of them is -1.
    if ((a | b | c | d) < 0) fail("a character outside the Base64 alphabet");
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  if (pad) {
    int a = kTable[in[0]], b = kTable[in[1]];
    if ((a | b) < 0) fail("a character outside the Base64 alphabet");
    if (pad == 2) {
      if (in[2] != '=' || in[3] != '=') fail("padding in the wrong place");
      // One byte takes only the top two of b's six bits. "TQ==" (b = 16) passes; "TR==" (b = 17)
      // would decode to the same byte and is refused.
      if (b & 0x0f) fail("non-zero trailing bits");
      *o++ = static_cast<char>((a << 2) | (b >> 4));
    } else {
      int c = kTable[in[2]];
      if (c < 0) fail("a character outside the Base64 alphabet");
      if (c & 0x03) fail("non-zero trailing bits");
      std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
      *o++ = static_cast<char>(v >> 16);
      *o++ = static_cast<char>(v >> 8);
    }
  }
  return out;
}

}  // namespace morvane::render
