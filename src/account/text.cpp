/*
 * Trims and splits text at Unicode white space by decoding UTF-8 one sequence at a time. Both
 * functions share one decoder and one white-space test, and neither rejects malformed input:
 * trimming stops at a bad byte, splitting keeps it in the current piece.
 */
#include "account/text.hpp"

#include <cstdint>

namespace morvane::account {

namespace {

// Decodes one UTF-8 sequence at `i`; its length, or 0 when invalid.
size_t decode(std::string_view s, size_t i, std::uint32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte. For C2 A0 it is 0x1F, leaving 2; the next
  // byte adds 0x20, giving 0xA0, the no-break space.
  cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above 0x10FFFF. Without this, C0 A0 would decode
  // to 0x20 and be trimmed as a space.
  bool ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
            (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
  return ok ? len : 0;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view s) {
  size_t begin = 0, end = s.size();
  // From the front, sequence by sequence.
  while (begin < end) {
    std::uint32_t cp = 0;
    size_t len = decode(s, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  // From the back: find the start of the last sequence.
  while (end > begin) {
    size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most a sequence can have.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    std::uint32_t cp = 0;
    size_t len = decode(s, start, cp);
    // The sequence must end exactly at `end`. In "a" followed by a stray 0x80, decoding gives
    // length 1 where 2 is needed, so the byte stays.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace morvane::account

namespace morvane::account {

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> out;
  std::string piece;
  size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = 0;
    size_t len = decode(s, i, cp);
    if (len == 0) {
      // One bad byte is kept and passed over, so decoding picks up again at the next byte.
      piece += s[i];
      ++i;
      continue;
    }
    if (is_white_space(cp)) {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      piece.clear();
    } else {
      piece.append(s.substr(i, len));
    }
    i += len;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

}  // namespace morvane::account
