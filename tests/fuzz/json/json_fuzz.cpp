// The strict JSON reader that every wire format and file goes through (tool server lines,
// interface command bodies, settings and project files). Properties, for any bytes:
// - a text that parses is valid UTF-8 and nests at most json::kMaxDepth levels;
// - its compact and pretty forms parse back to the same value, and the compact form is one line;
// - the value with white space around it parses the same; with a letter after it, it doesn't.
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"

using morvane::Json;
namespace json = morvane::json;

namespace {

std::size_t depth_of(const Json& v) {
  std::size_t deepest = 0;
  if (v.is_array() || v.is_object())
    for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
  return (v.is_array() || v.is_object()) ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto value = json::parse(text);
  if (!value) return 0;
  FUZZ_CHECK(morvane::text::is_valid_utf8(text), std::string(text));
  FUZZ_CHECK(depth_of(*value) <= json::kMaxDepth, std::string(text));
  std::string compact = json::compact(*value);
  FUZZ_CHECK(compact.find('\n') == std::string::npos, compact);
  auto again = json::parse(compact);
  FUZZ_CHECK(again && *again == *value, compact);
  auto pretty = json::parse(json::pretty(*value));
  FUZZ_CHECK(pretty && *pretty == *value, json::pretty(*value));
  auto spaced = json::parse(" \t\r\n" + std::string(text) + "\n ");
  FUZZ_CHECK(spaced && *spaced == *value, std::string(text));
  FUZZ_CHECK(!json::parse(std::string(text) + " x"), std::string(text));
  return 0;
}
