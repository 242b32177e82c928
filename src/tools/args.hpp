// Reading tool arguments by name with fixed defaults. A member that is missing, null or of another
// JSON type takes its default; numbers are never read from strings; a non-object reads as empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::tools {

// A JSON string, taken unchanged (the empty string too); otherwise `fallback`.
std::string text_arg(const Json& args, std::string_view key, std::string_view fallback = {});
// A JSON string, or nothing.
std::optional<std::string> optional_text_arg(const Json& args, std::string_view key);
// A JSON string of at least one character, or nothing.
std::optional<std::string> optional_nonempty_text_arg(const Json& args, std::string_view key);
// A JSON number written as a whole number without sign, fraction or exponent that fits in 64
// bits; otherwise `fallback`.
std::uint64_t count_arg(const Json& args, std::string_view key, std::uint64_t fallback);
// Viewport width: a count clamped to 240..3840 when given, else 1440.
std::uint32_t width_arg(const Json& args);
// Viewport height: a count clamped to 240..4000 when given, else 900.
std::uint32_t height_arg(const Json& args);
// Anything but the JSON literal false is true.
bool true_unless_false_arg(const Json& args, std::string_view key);
// Only the JSON literal true is true.
bool false_unless_true_arg(const Json& args, std::string_view key);

}  // namespace morvane::tools
