#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvane::json {

namespace {

// Builds the value of a text. An object that repeats a key either keeps one member for it (the
// first one's place, the last one's value, as JSON readers do) or, for a reader that must refuse
// the repeat ("duplicate field"), keeps every repeat as its own member.
class JsonValueBuilder {
 public:
  explicit JsonValueBuilder(bool keep_repeats) : keep_repeats_(keep_repeats) {}

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;

  bool null() { return put(Json()); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Places the value in the open container (or as the root) and answers where it now lives.
  // Pointers to open containers stay valid: a container only grows while it is the innermost.
  Json* place(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<Json::array_t&>().back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    if (!keep_repeats_) {
      // Each open object indexes its keys, so a repeat is found without a walk of the members.
      auto& index = keys_.back();
      auto [at, added] = index.try_emplace(key_, members.size());
      if (!added) {
        auto member = members.begin() + static_cast<std::ptrdiff_t>(at->second);
        member->second = std::move(value);
        return &member->second;
      }
    }
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // Deeper than kMaxDepth fails the parse: copying, writing and freeing a value recurse once
    // per level, so such a value must never be built.
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(place(std::move(container)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  bool keep_repeats_;
  std::vector<Json*> open_;
  // The keys of each open container and where their member is (empty for arrays).
  std::vector<std::unordered_map<string_t, std::size_t>> keys_;
  string_t key_;
};

// The value of the four hexadecimal digits at `at`, or -1.
int json_hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::optional<Json> build_json_value(std::string_view text, bool keep_repeats) {
  // The parser takes a zero byte for the end of the text, so "{}\0junk" would pass as "{}"; JSON
  // has no place for one outside a string, and inside a string it must be written \u0000.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::string> mended = mend_lone_surrogates(text);
  if (mended) text = *mended;
  JsonValueBuilder builder(keep_repeats);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return std::move(builder.root);
}

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` already
  // Escapes come in pairs of characters, so walking them in order never mistakes the "u" after
  // an escaped backslash ("\\ud83d") for an escape.
  for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const int unit = json_hex4_at(text, i + 2);
    if (unit < 0xd800 || unit > 0xdfff) {
      i += 2;
      continue;
    }
    if (unit <= 0xdbff && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int low = json_hex4_at(text, i + 8);
      if (low >= 0xdc00 && low <= 0xdfff) {
        i += 12;  // a whole pair
        continue;
      }
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied));
    out->append("\\ufffd");
    i += 6;
    copied = i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<Json> parse(std::string_view text) { return build_json_value(text, false); }

std::optional<Json> parse_keeping_repeats(std::string_view text) { return build_json_value(text, true); }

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
