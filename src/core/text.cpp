/*
 * Checks, converts and splits byte strings without keeping any state between calls. One strict
 * UTF-8 scanner serves both the validity check and the lossy conversion, while the white-space
 * functions walk the text with ICU's macros, which report an ill-formed sequence as a negative
 * code point. Bad input is handled per format: ill-formed UTF-8 is replaced, a malformed percent
 * escape is kept as it stands, and bad Base64 throws. Results are new strings, except that
 * utf8_prefix returns a view into the caller's text, which must outlive it.
 */
#include "core/text.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/error.hpp"

namespace morvane::text {

namespace {

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; `maximal` then gets the
// length of the maximal subpart to replace by one U+FFFD (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& maximal) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  maximal = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; they reach
  // the final branch, as stray continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    // Only the second byte has a narrowed range: after E0 and F0 a lower one would be an overlong
    // form, after ED a higher one would be a surrogate, and after F4 a higher one would pass
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      maximal = k;
      return 0;
    }
    unsigned char x = b(i + k);
    bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
    if (!ok) {
      // The k bytes before this one were a valid start, so they are replaced together and the
      // offending byte is scanned afresh. For E2 82 41, k is 2: utf8_lossy writes one U+FFFD and
      // then "A".
      maximal = k;
      return 0;
    }
  }
  return need;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet; the two must stay in step. "=" gives -1, since padding is removed
// before symbols are looked up.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    size_t n = sequence_at(bytes, i, maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Back over continuation bytes to the start of the sequence that doesn't fit.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  // Still on a continuation byte after three steps back, or at the very start, means there is no
  // sequence start to respect, so the cut returns to the full limit. In the ordinary case, "a€"
  // (61 E2 82 AC) with a limit of 3 backs from index 3 to 1 and gives "a".
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max_bytes;
  return text.substr(0, cut);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    size_t n = sequence_at(bytes, i, maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero bits, which is what base64_decode requires of them. "M"
    // (0x4D) gives the values 19 and 16, so "TQ==".
    std::uint32_t v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  // One text for every way the data can be wrong: where in the data it went wrong means nothing
  // to the user who picked the file.
  auto invalid = [] { return Error(std::string(kNotBase64)); };
  // Up to two "=" at the very end are padding; any other "=" is a bad symbol.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view symbols = text.substr(0, text.size() - pad);
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (symbol_value(static_cast<unsigned char>(symbols[i])) < 0) {
      throw invalid();
    }
  }
  size_t rem = symbols.size() % 4;
  // One leftover symbol carries 6 bits, too few for a byte. Remainders 2 and 3 need two and one
  // "=", so missing or extra padding is refused as well.
  if (rem == 1) throw invalid();
  size_t expected_pad = rem == 0 ? 0 : 4 - rem;
  if (pad != expected_pad) throw invalid();

  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  auto v = [&](size_t k) {
    return static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(symbols[k])));
  };
  size_t i = 0;
  for (; i + 4 <= symbols.size(); i += 4) {
    std::uint32_t x = (v(i) << 18) | (v(i + 1) << 12) | (v(i + 2) << 6) | v(i + 3);
    out += static_cast<char>((x >> 16) & 0xFF);
    out += static_cast<char>((x >> 8) & 0xFF);
    out += static_cast<char>(x & 0xFF);
  }
  if (rem == 2) {
    // Two symbols hold 12 bits for one byte, so the low 4 must be zero. Otherwise "TQ==" and
    // "TR==" would both decode to "M", and one value would have several spellings.
    if ((v(i + 1) & 0x0F) != 0) {
      throw invalid();
    }
    out += static_cast<char>(((v(i) << 2) | (v(i + 1) >> 4)) & 0xFF);
  } else if (rem == 3) {
    if ((v(i + 2) & 0x03) != 0) {
      throw invalid();
    }
    // Three symbols hold 18 bits; the lowest 2, checked above, are dropped to leave two bytes.
    // "TWE=" has the values 19, 22 and 4, giving 0x4D61, "Ma".
    std::uint32_t x = (v(i) << 10) | (v(i + 1) << 4) | (v(i + 2) >> 2);
    out += static_cast<char>((x >> 8) & 0xFF);
    out += static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Steps over the two digits, with the loop's own step passing the "%". Decoded bytes are
        // not looked at again, so "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      // Works byte by byte, so a multi-byte character becomes several escapes: "é" gives "%C3%A9".
      out += hex_encode(std::string_view(&ch, 1), true);
    }
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // Removes one "\r" at most, and also from a last line that has no line feed. "a\r\n\nb" gives
    // "a", "" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_white_space(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0, end = length;
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  // Stops at `begin`, so a text of nothing but white space ends with both offsets equal and gives
  // an empty string.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::vector<std::string> split_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<std::string> pieces;
  std::int32_t i = 0, start = -1;
  while (i < length) {
    // U8_NEXT moves `i` past the character, so its start is kept here: a piece must end before the
    // white space that closes it. `start` is -1 while no piece is open, which is why a run of
    // white space adds no empty pieces.
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    bool space = is_white_space(c);
    if (space && start >= 0) {
      pieces.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) pieces.emplace_back(text.substr(static_cast<size_t>(start)));
  return pieces;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_visible_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so the comparison isn't called for it.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex_encode(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and the shift
    // would index before the digits.
    auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  // The search resumes after the inserted text, so the loop ends even when `to` contains `from`:
  // replacing "a" with "aa" in "aa" gives "aaaa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace morvane::text
