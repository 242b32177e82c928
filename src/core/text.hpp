// Byte and text helpers shared by every area: UTF-8 checks and lossy conversion, Unicode trim,
// ASCII case, header-text checks, constant-time comparison, hexadecimal, strict Base64, percent
// escapes and line splitting.
#pragma once
#include <cstdint>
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

// The longest beginning of `text` of at most `max_bytes` bytes that doesn't end inside a UTF-8
// sequence (the whole text when it fits).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text without the Unicode white space (ICU's White_Space property: tab to carriage return,
// space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at
// either end. Ill-formed UTF-8 at an end is not white space and stops the trim there.
std::string trim_white_space(std::string_view text);

// Whether the code point is Unicode white space (the set above); a negative value, which ICU's
// decoders give for an ill-formed sequence, is not.
bool is_white_space(std::int32_t c);

// The pieces of a text between runs of Unicode white space (the same set), no empty pieces.
// Ill-formed bytes are never white space and stay in their piece.
std::vector<std::string> split_white_space(std::string_view text);

// The text with ASCII letters A-Z made lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Whether both texts are equal when ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether every byte is visible ASCII (space to tilde) or a tab: what a header value must be for
// it to be taken as a token, an origin or a name.
bool is_visible_ascii(std::string_view text);

// Whole-text equality that takes the same time wherever the first difference is (the lengths are
// not hidden). For secrets presented by a caller.
bool constant_time_equals(std::string_view a, std::string_view b);

// The bytes as hexadecimal digits, two per byte, lower case unless `upper`.
std::string hex_encode(std::string_view bytes, bool upper = false);

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Strict standard Base64: canonical "=" padding, nothing but the alphabet (no white space), and
// the unused bits of the last symbol zero. Throws Error kNotBase64 on any bad input.
inline constexpr std::string_view kNotBase64 = "the data isn't valid Base64";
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

// `text` with every occurrence of `from` replaced by `to`, left to right, the replaced text never
// searched again; an empty `from` leaves the text as it is.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace morvane::text
