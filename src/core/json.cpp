#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace morvane::json {

namespace {

// Whether arrays and objects open deeper than kMaxDepth anywhere in the text, brackets inside
// strings aside. Text that isn't JSON may be counted loosely: it fails to parse either way.
bool nests_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse(std::string_view text) {
  // The parser takes a zero byte for the end of the text, so "{}\0junk" would pass as "{}"; JSON
  // has no place for one outside a string, and inside a string it must be written \u0000.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (nests_too_deep(text)) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string describe(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
  if (v.is_number_integer()) return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
  if (v.is_number_float()) {
    double d = v.get<double>();
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
    return "floating point `" + s + "`";
  }
  if (v.is_string()) return "string " + compact(v);
  if (v.is_array()) return "sequence";
  return "map";
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace morvane::json
