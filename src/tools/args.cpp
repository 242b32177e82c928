/*
 * Turns JSON tool arguments into plain C++ values. Each reader looks up its member, tests the JSON
 * type and only then converts, so a mismatch ends in the fallback instead of a failed conversion.
 * Counts and viewport sizes share one strict test for whole numbers, and viewport sizes are
 * clamped on top of it. No state is kept between calls.
 */
#include "tools/args.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace morvane::tools {

namespace {

using json::member;

std::optional<std::uint64_t> given_count(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  // The parser keeps non-negative integer literals as unsigned numbers; "-0", "5.0" and "5e0" are
  // other kinds and do not count.
  if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// The clamp runs on the 64-bit value before the narrowing: a width of 5000000000 gives 3840, where
// casting first would wrap it. Both bounds must fit in 32 bits. The fallback is returned
// unclamped.
std::uint32_t viewport_arg(const Json& args, std::string_view key, std::uint64_t lo,
                           std::uint64_t hi, std::uint32_t fallback) {
  auto given = given_count(args, key);
  if (!given) return fallback;
  return static_cast<std::uint32_t>(std::clamp(*given, lo, hi));
}

}  // namespace

std::string text_arg(const Json& args, std::string_view key, std::string_view fallback) {
  const Json* v = member(args, key);
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return std::string(fallback);
}

std::optional<std::string> optional_text_arg(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> optional_nonempty_text_arg(const Json& args, std::string_view key) {
  auto v = optional_text_arg(args, key);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::uint64_t count_arg(const Json& args, std::string_view key, std::uint64_t fallback) {
  return given_count(args, key).value_or(fallback);
}

std::uint32_t width_arg(const Json& args) { return viewport_arg(args, "width", 240, 3840, 1440); }

std::uint32_t height_arg(const Json& args) { return viewport_arg(args, "height", 240, 4000, 900); }

bool true_unless_false_arg(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  // A missing member, null, 0 and the string "false" all give true here.
  return !(v != nullptr && v->is_boolean() && !v->get<bool>());
}

bool false_unless_true_arg(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

}  // namespace morvane::tools
