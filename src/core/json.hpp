// The JSON value type of every file and wire format (`Json`, nlohmann's ordered_json: member order
// is kept) and the helpers every area shares: strict parsing, compact and pretty text, typed member
// reads and the description of a value in a type mismatch. Include it only where values are
// built or read; headers that only pass them along include `core/json_fwd.hpp`.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_fwd.hpp"

namespace morvane::json {

// How deep arrays and objects may nest in a parsed value. Copying, writing and freeing a value
// recurse once per level, so a line of tens of thousands of brackets must never become one.
inline constexpr std::size_t kMaxDepth = 512;

// Strict parse of one JSON value: white space around it is allowed, anything else after it is an
// error; a lone surrogate's escape reads as U+FFFD. Returns nothing on any error (bad syntax, invalid UTF-8, trailing text, a zero byte
// anywhere, arrays and objects nested deeper than kMaxDepth). A key an object repeats gives one
// member, in the place of its first occurrence, with the value of its last (as JSON readers do),
// so every later write names each key once.
std::optional<Json> parse(std::string_view text);

// The same, except that a key an object repeats stays a second member in its place (a lookup by
// key finds the first): only for a reader that walks the members to refuse a repeated field.
std::optional<Json> parse_keeping_repeats(std::string_view text);

// The JSON text with every escape of a lone surrogate (a "\ud83d" without its low half after
// it, or a low half alone) written as "\ufffd", or nothing when the text holds none. Browsers
// write such escapes for a string cut inside an emoji; JSON readers that refuse them would refuse
// the whole message. `parse` and `parse_keeping_repeats` read them so already.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

// Compact one-line form (no spaces between tokens).
std::string compact(const Json& value);

// The standard pretty form: two spaces per level, no line break after the last character.
std::string pretty(const Json& value);

// The member of an object, or null when absent or when the value is not an object.
const Json* member(const Json& object, std::string_view key);

// How a found value is named in a type mismatch, as the argument readers' error texts give it:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`" (shortest round-trip form, a
// whole number with ".0"), "string \"x\"", "sequence", "map".
std::string describe(const Json& value);

// Text member of an object, or nothing when absent or not a string.
std::optional<std::string> text_member(const Json& object, std::string_view key);

}  // namespace morvane::json
