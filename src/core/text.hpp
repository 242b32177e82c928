// Byte and text helpers shared by every area: UTF-8 checks and lossy conversion, strict Base64 and
// percent escapes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace morvane::text {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, the way the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: canonical "=" padding, nothing but the alphabet (no white space), and
// the unused bits of the last symbol zero. Throws Error with the decoder's text on bad input:
// "Invalid symbol 33, offset 4.", "Invalid last symbol 66, offset 3.", "Invalid padding",
// "Invalid input length.".
std::string base64_decode(std::string_view text);

// Decodes "%" followed by two hexadecimal digits into that byte; every other byte, a "%" without
// two hexadecimal digits after it included, stays as it is ("%%41" gives "%A"); "+" stays "+".
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// Keeps ASCII letters, digits and "-", ".", "_", "~"; writes every other byte as "%" and two
// upper-case hexadecimal digits (a space becomes "%20").
std::string percent_encode(std::string_view text);

// The lines of a text, split at "\n", each without its line feed and a "\r" before it. A line
// feed at the very end starts no further line; an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace morvane::text
