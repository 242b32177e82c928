// The YAML subset reader of voice folders, front matter and writing rules. Properties, for any
// bytes:
// - reading never fails: parse_yaml gives null, a list or a map; white space alone gives null;
// - nesting stays bounded (block and flow collections are each cut at kMaxYamlDepth levels);
// - from valid UTF-8 every string it yields is valid UTF-8 (the value survives the compact JSON
//   form unchanged);
// - split_front_matter's body is the tail of the text, and a text that doesn't begin with a
//   fence line (after U+FEFFs) has no front matter and is its own body.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "systems/yaml_subset.hpp"

using morvane::Json;
namespace json = morvane::json;
namespace systems = morvane::systems;

namespace {

std::size_t depth_of(const Json& v) {
  if (!v.is_array() && !v.is_object()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  Json value = systems::parse_yaml(text);
  FUZZ_CHECK(value.is_null() || value.is_array() || value.is_object(), json::compact(value));
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    FUZZ_CHECK(value.is_null(), json::compact(value));
  FUZZ_CHECK(depth_of(value) <= 2 * (systems::kMaxYamlDepth + 1), std::to_string(depth_of(value)));
  const bool utf8 = morvane::text::is_valid_utf8(text);
  if (utf8) {
    auto again = json::parse(json::compact(value));
    FUZZ_CHECK(again && *again == value, json::compact(value));
  }
  (void)systems::string_list(value);

  auto [front, body] = systems::split_front_matter(text);
  FUZZ_CHECK(body.size() <= text.size() && text.ends_with(body), body);
  FUZZ_CHECK(front.is_null() || front.is_array() || front.is_object(), json::compact(front));
  std::string_view rest = text;
  while (rest.starts_with("\xef\xbb\xbf")) rest.remove_prefix(3);
  if (!rest.starts_with("---\n") && !rest.starts_with("---\r\n")) {
    FUZZ_CHECK(front.is_null() && body == rest, body);
  }
  return 0;
}
