// The hand-written reader of the YAML subset. Its quirks are part of the voice format (a colon
// must be followed by a space to split a key, a deeper indent ends a map, "#" after a tab is
// text, three escapes in double quotes, an unquoted "0.1.0" is a string), so no general YAML
// library reads these files the same way.
#include "systems/yaml_subset.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::systems {

namespace {

// ---- white space ----

// The code point at `i` and its byte length; an ill-formed byte is its own non-space "character".
std::pair<std::int32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // A stray continuation byte (0x80 to 0xBF) gives 0 here. Like a character cut off by the end of
  // the text, it comes back as -1 with length 1, so callers still move forward by one byte.
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {-1, 1};
  // The shift leaves just the payload bits of the lead byte. For E2 86 92 the mask is 0x0F, so c
  // goes 0x2, 0x86, 0x2192.
  std::int32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {-1, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}

// Bytes of Unicode white space at the start of the text.
std::size_t leading_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto [c, n] = decode_at(s, i);
    if (!text::is_white_space(c)) break;
    i += n;
  }
  return i;
}

std::string_view trim_start(std::string_view s) { return s.substr(leading_space(s)); }

// The result is a view into the caller's text, which has to outlive it.
std::string_view trim(std::string_view s) {
  s = trim_start(s);
  // From the end: step back over whole characters while they are white space.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // A UTF-8 character has at most three continuation bytes, so the step back stops after four
    // bytes even in a long run of ill-formed ones.
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    auto [c, n] = decode_at(s, start);
    // The decoded character must end exactly at `end`. Otherwise the bytes are ill-formed, and
    // they stay in the text rather than being cut as white space.
    if (start + n != end || !text::is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

bool is_space_at(std::string_view s, std::size_t i) {
  return i < s.size() && text::is_white_space(decode_at(s, i).first);
}

// ---- lines ----

struct Line {
  // Stays true for a line that holds nothing but white space or a comment.
  bool blank = true;
  std::string content;
  // Counted in bytes of leading white space, so a tab counts as one, the same as a space.
  std::size_t indent = 0;
};

// The line up to its comment: "#" at the start or after a space, outside quotes. A quote opens
// only at the start or after a space, comma, colon, "[" or "{".
std::string_view strip_comment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    char before = i == 0 ? 0 : line[i - 1];
    if (quote != 0) {
      // Inside double quotes a backslash escapes the next character, a quote included.
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    // This keeps an apostrophe inside a word from opening a quote: in "don't stop # note" the "#"
    // still starts a comment.
    bool opener = i == 0 || before == ' ' || before == ',' || before == ':' || before == '[' ||
                  before == '{';
    if ((c == '"' || c == '\'') && opener) {
      quote = c;
    } else if (c == '#' && (i == 0 || before == ' ')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Gives one entry for each line of the text, blank ones included, because block_text turns blank
// lines into empty lines of its value. A text that ends in a line feed gets a last blank entry,
// and an empty text gets a single one.
std::vector<Line> line_table(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (!last && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view kept = strip_comment(raw);
    std::string_view content = trim(kept);
    Line line;
    if (!content.empty()) {
      line.blank = false;
      line.content = std::string(content);
      // Measured on the untrimmed text, since `content` has already lost its indent.
      line.indent = leading_space(kept);
    }
    lines.push_back(std::move(line));
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// ---- scalars ----

std::string unquote(std::string_view raw) {
  // Quotes come off only as a matching pair at both ends, so a lone quote character or a text
  // quoted at one end comes back trimmed but otherwise unchanged.
  std::string_view t = trim(raw);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return text::replace_all(std::string(t.substr(1, t.size() - 2)), "''", "'");
  }
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    // One pass from left to right, so the escaped backslash of "C:\\new" is not also the start
    // of "\n"; any other backslash stays as it is.
    std::string_view inner = t.substr(1, t.size() - 2);
    std::string s;
    s.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // The zero byte stands for "no next character", so a backslash at the very end is copied as
      // it is.
      const char next = i + 1 < inner.size() ? inner[i + 1] : '\0';
      if (inner[i] == '\\' && (next == '"' || next == '\\' || next == 'n')) {
        s += next == 'n' ? '\n' : next;
        ++i;
      } else {
        s += inner[i];
      }
    }
    return s;
  }
  return std::string(t);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits.
bool integer_form(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // An empty text or a sign on its own is not a number.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
  }
  return true;
}

// A decimal floating-point number: digits with an optional fraction (or a fraction alone), an
// optional exponent; or the infinity and not-a-number words in any case. One leading sign.
bool float_form(std::string_view t) {
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  std::string rest = text::ascii_lower(t.substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  std::size_t digits = 0, j = 0;
  while (j < rest.size() && is_digit(rest[j])) ++j, ++digits;
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    while (j < rest.size() && is_digit(rest[j])) ++j, ++digits;
  }
  // At least one digit is needed before or after the point: "5." and ".5" pass, "." doesn't.
  if (digits == 0) return false;
  if (j < rest.size() && rest[j] == 'e') {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < rest.size() && is_digit(rest[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // The whole text must be used up. For "0.1.0" the scan stops at the second point with j = 3 of
  // 5, so it is no number and plain_scalar keeps it as a string.
  return j == rest.size();
}

Json plain_scalar(std::string_view t) {
  if (t.empty() || t == "~" || t == "null") return nullptr;
  if (t == "true") return true;
  if (t == "false") return false;
  if (integer_form(t)) {
    // std::from_chars accepts a minus sign but no plus sign, so the plus is cut off first.
    std::string_view digits = t[0] == '+' ? t.substr(1) : t;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // An integer outside the 64-bit range falls through to the floating-point branch:
    // 9223372036854775808 becomes a double. With a leading plus it fails the test there and stays
    // a string.
    if (ec == std::errc() && end == digits.data() + digits.size()) return n;
  }
  // The first character decides before the form is checked: ".5", "+1.5" and "inf" stay strings,
  // while "-.5" is a number and "-inf" reaches the null below.
  if ((is_digit(t[0]) || t[0] == '-') && float_form(t)) {
    std::string lower = text::ascii_lower(t);
    std::string_view body = lower;
    bool negative = !body.empty() && body[0] == '-';
    if (negative) body.remove_prefix(1);
    double v = 0;
    if (body == "inf" || body == "infinity" || body == "nan") return nullptr;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc::result_out_of_range) {
      // Too large is infinite (not finite: null); too small is zero.
      bool huge = body.find('e') == std::string_view::npos || body[body.find('e') + 1] != '-';
      if (huge) return nullptr;
      return negative ? -0.0 : 0.0;
    }
    if (ec != std::errc() || end != body.data() + body.size()) return std::string(t);
    if (!std::isfinite(v)) return nullptr;
    return negative ? -v : v;
  }
  return std::string(t);
}

// ---- flow values ----

class Flow {
 public:
  // Keeps a view, so the text must outlive the reader. The position `i_` is shared by the nested
  // calls, each of which leaves it just past what it has read.
  explicit Flow(std::string_view text) : s_(text) {}

  Json value(int depth) {
    skip_space();
    if (depth > kMaxYamlDepth) {
      // Moving to the end makes every enclosing list and map stop as well and return what it has
      // gathered so far; the rest of the text is not read.
      i_ = s_.size();
      return nullptr;
    }
    if (i_ < s_.size() && s_[i_] == '[') return list(depth);
    if (i_ < s_.size() && s_[i_] == '{') return map(depth);
    return scalar(false);
  }

 private:
  Json list(int depth) {
    ++i_;
    Json out = Json::array();
    while (true) {
      skip_space();
      // A missing closing bracket is accepted: "[a, b" reads as two elements.
      if (i_ >= s_.size()) return out;
      char c = s_[i_];
      if (c == ',') {
        // Commas are merely skipped, so "[a,,b]" has two elements and a trailing comma adds none.
        ++i_;
      } else if (c == ']') {
        ++i_;
        return out;
      } else if (c == '}') {
        ++i_;  // a closing brace of the other kind: skipped
      } else {
        // The character here is no comma or closing bracket, so value() uses up at least one byte
        // and the loop can't stand still.
        out.push_back(value(depth + 1));
      }
    }
  }

  Json map(int depth) {
    ++i_;
    Json out = Json::object();
    while (true) {
      skip_space();
      if (i_ >= s_.size()) return out;
      char c = s_[i_];
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == '}') {
        ++i_;
        return out;
      }
      if (c == ']') {
        ++i_;  // a closing bracket of the other kind: skipped
        continue;
      }
      // Read in key mode, which yields a string even for "1" or "true"; the get<std::string>()
      // below relies on that.
      Json key = scalar(true);
      skip_space();
      // After a quoted key the colon needs no space, so {"a":1} maps a to 1. An unquoted {a:1} has
      // the single key "a:1" with a null value, because scalar() ends a key only at a colon
      // followed by white space or the end.
      if (i_ < s_.size() && s_[i_] == ':') ++i_;
      skip_space();
      Json v = nullptr;
      // A key without a value stays null: in "{a, b: 1}" a is null and b is 1.
      if (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}') v = value(depth + 1);
      // When a key occurs twice, the later value wins.
      out[key.get<std::string>()] = std::move(v);
    }
  }

  Json scalar(bool key_mode) {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '\'') {
      ++i_;
      while (i_ < s_.size()) {
        if (s_[i_] == '\'') {
          // Two single quotes in a row stand for one quote inside the text, so they don't end it;
          // unquote() later makes them one.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
            i_ += 2;
            continue;
          }
          ++i_;
          break;
        }
        ++i_;
      }
      return unquote(s_.substr(start, i_ - start));
    }
    if (i_ < s_.size() && s_[i_] == '"') {
      ++i_;
      while (i_ < s_.size()) {
        if (s_[i_] == '\\') {
          // The escaped character is skipped with its backslash, so an escaped quote doesn't end
          // the text. The bound keeps a final backslash from moving the position past the end.
          i_ = std::min(i_ + 2, s_.size());
          continue;
        }
        if (s_[i_++] == '"') break;
      }
      return unquote(s_.substr(start, i_ - start));
    }
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ',' || c == ']' || c == '}') break;
      // Outside key mode a colon is ordinary text, so "[a: b]" holds the one string "a: b".
      if (key_mode && c == ':' && (i_ + 1 == s_.size() || is_space_at(s_, i_ + 1))) break;
      ++i_;
    }
    std::string_view token = trim(s_.substr(start, i_ - start));
    if (key_mode) return std::string(token);
    return plain_scalar(token);
  }

  void skip_space() {
    while (i_ < s_.size()) {
      auto [c, n] = decode_at(s_, i_);
      if (!text::is_white_space(c)) break;
      i_ += n;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

Json inline_value(std::string_view raw) {
  std::string_view t = trim(raw);
  if (t.empty()) return nullptr;
  // Tested before plain_scalar, so a quoted "3" or "true" stays a string.
  if (t.front() == '"' || t.front() == '\'') return unquote(t);
  // Flow nesting is counted from 1 again, however deep the surrounding blocks are. Text after the
  // closing bracket is not looked at.
  if (t.front() == '[' || t.front() == '{') return Flow(t).value(1);
  return plain_scalar(t);
}

// ---- blocks ----

struct KeyLine {
  // Both parts are trimmed but still carry their quotes; Blocks::map unquotes the key and passes
  // the value to inline_value where it isn't a block.
  std::string key;
  std::string value;
};

// "key: value": the first colon outside quotes and brackets that ends the text or is followed by
// a space. A quote counts only as the first character.
std::optional<KeyLine> key_line(std::string_view t) {
  if (t.empty() || t.front() == '[' || t.front() == '{') return std::nullopt;
  char quote = 0;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (i == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      // An unmatched closing bracket leaves the unsigned depth at 0 instead of wrapping it round.
      if (depth > 0) --depth;
    } else if (c == ':' && depth == 0 && (i + 1 == t.size() || t[i + 1] == ' ')) {
      // "10:30" has no space after its colon and doesn't split. In "a [b: c]: d" the first colon
      // lies at depth 1, so the key is "a [b: c]".
      return KeyLine{std::string(trim(t.substr(0, i))), std::string(trim(t.substr(i + 1)))};
    }
  }
  return std::nullopt;
}

// The space is required, so "-5" and "---" are not list items.
bool list_item(const Line& l) { return l.content == "-" || l.content.starts_with("- "); }

// Reads the line table by recursive descent on indents. All methods share `pos_`: each takes the
// lines that belong to its value and leaves `pos_` at the first line that doesn't, where the
// caller goes on.
class Blocks {
 public:
  explicit Blocks(std::vector<Line> lines) : lines_(std::move(lines)) {}

  Json document() {
    skip_blank();
    if (at_end()) return nullptr;
    // The first content line sets the indent of the whole document. Lines left over once that
    // block ends are not read.
    return block(lines_[pos_].indent, 1);
  }

 private:
  Json block(std::size_t indent, int depth) {
    skip_blank();
    if (at_end()) return nullptr;
    if (list_item(lines_[pos_])) return list(indent, depth);
    return map(indent, depth);
  }

  // Too deep: the collection and every line at its indent or deeper read as null.
  bool too_deep(std::size_t indent, int depth) {
    if (depth <= kMaxYamlDepth) return false;
    while (!at_end() && (lines_[pos_].blank || lines_[pos_].indent >= indent)) ++pos_;
    return true;
  }

  Json list(std::size_t indent, int depth) {
    if (too_deep(indent, depth)) return nullptr;
    Json out = Json::array();
    while (true) {
      skip_blank();
      if (at_end()) break;
      Line& line = lines_[pos_];
      // A deeper line ends the list just as a shallower one does, since items must stand at
      // exactly this indent.
      if (line.indent != indent || !list_item(line)) break;
      // A copy is needed, because the line's own content is overwritten below while the item is
      // still in use.
      std::string item(trim_start(std::string_view(line.content).substr(1)));
      if (item.empty()) {
        ++pos_;
        std::size_t next = next_content();
        // Only a deeper line belongs to a bare "-"; otherwise the item is null and the line is
        // left for the next round.
        if (next < lines_.size() && lines_[next].indent > indent) {
          out.push_back(block(lines_[next].indent, depth + 1));
        } else {
          out.push_back(nullptr);
        }
      } else if (key_line(item)) {
        // The item is a map that begins on this line, at the column where its text begins.
        std::size_t column = indent + (line.content.size() - item.size());
        // The line is rewritten in place and `pos_` stays on it, so map() reads it as its first
        // key. With indent 2, "- id: x" becomes "id: x" at indent 4, and following keys at column
        // 4 join the same map.
        line.content = std::move(item);
        line.indent = column;
        out.push_back(map(column, depth + 1));
      } else {
        out.push_back(inline_value(item));
        ++pos_;
      }
    }
    return out;
  }

  Json map(std::size_t indent, int depth) {
    if (too_deep(indent, depth)) return nullptr;
    Json out = Json::object();
    while (true) {
      skip_blank();
      if (at_end()) break;
      const Line& line = lines_[pos_];
      if (line.indent != indent) break;
      auto kv = key_line(line.content);
      if (!kv) {
        // A line that is no "key: value" is passed over, and the map goes on after it.
        ++pos_;
        continue;
      }
      std::string key = unquote(kv->key);
      const std::string& v = kv->value;
      ++pos_;
      Json value = nullptr;
      if (v.empty()) {
        std::size_t next = next_content();
        if (next < lines_.size() && lines_[next].indent > indent) {
          value = block(lines_[next].indent, depth + 1);
        } else if (next < lines_.size() && lines_[next].indent == indent &&
                   lines_[next].content.starts_with("- ")) {
          // A list may stand at the same indent as its key. The map resumes at the first line
          // there that is no item.
          pos_ = next;
          value = list(indent, depth + 1);
        }
      } else if (v == "|" || v == "|-" || v == ">" || v == ">-") {
        // "|" and "|-" give the same result, as do ">" and ">-", because block_text drops trailing
        // blank lines and adds no final line break.
        value = block_text(indent, v[0] == '|' ? "\n" : " ");
      } else {
        value = inline_value(v);
      }
      out[key] = std::move(value);
    }
    return out;
  }

  std::string block_text(std::size_t indent, std::string_view joint) {
    std::vector<std::string> parts;
    std::optional<std::size_t> base;
    while (!at_end() && (lines_[pos_].blank || lines_[pos_].indent > indent)) {
      const Line& l = lines_[pos_++];
      if (l.blank) {
        parts.emplace_back();
        continue;
      }
      // The first line with content sets the base indent. With a base of 2, a line at 4 keeps two
      // spaces, and a line shallower than the base gets none.
      if (!base) base = l.indent;
      std::size_t extra = l.indent > *base ? l.indent - *base : 0;
      parts.push_back(std::string(extra, ' ') + l.content);
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += joint;
      out += parts[i];
    }
    return out;
  }

  void skip_blank() {
    while (!at_end() && lines_[pos_].blank) ++pos_;
  }
  // Looks ahead without moving `pos_`, so the caller can check the indent before it takes the
  // line.
  std::size_t next_content() const {
    std::size_t i = pos_;
    while (i < lines_.size() && lines_[i].blank) ++i;
    return i;
  }
  bool at_end() const { return pos_ >= lines_.size(); }

  std::vector<Line> lines_;
  std::size_t pos_ = 0;
};

}  // namespace

Json parse_yaml(std::string_view text) { return Blocks(line_table(text)).document(); }

std::pair<Json, std::string> split_front_matter(std::string_view text) {
  constexpr std::string_view kBom = "\xef\xbb\xbf";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::size_t start = 0;
  if (text.starts_with("---\n")) {
    start = 4;
  } else if (text.starts_with("---\r\n")) {
    start = 5;
  } else {
    return {nullptr, std::string(text)};
  }
  std::size_t close = text.find("\n---", start);
  // Without a closing line there is no front matter: the whole text is the body, less any byte
  // order mark.
  if (close == std::string_view::npos) return {nullptr, std::string(text)};
  Json value = parse_yaml(text.substr(start, close - start));
  // Steps over the line feed and three dashes. In "---\nname: a\n---\n\nHello" `close` is 11 and
  // `body` starts at 15, then passes both line feeds to "Hello" at 17.
  std::size_t body = close + 4;
  while (body < text.size() && (text[body] == '-' || text[body] == '\r')) ++body;
  while (body < text.size() && text[body] == '\n') ++body;
  return {std::move(value), std::string(text.substr(body))};
}

Json read_yaml_file(const std::filesystem::path& path) {
  std::optional<std::string> bytes;
  try {
    bytes = files::read_regular_file_if_present(path, kMaxVoiceFileBytes);
  } catch (const Error&) {
    report_error("passed over " + path.string());
    return nullptr;
  }
  // A missing file and one that isn't valid UTF-8 both read as null without a report; only a
  // failed read is reported above.
  if (!bytes || !text::is_valid_utf8(*bytes)) return nullptr;
  return parse_yaml(*bytes);
}

// A single string counts as a list of one, so a rule may give one `match` without brackets.
// Elements that aren't strings are dropped (["a", 3] gives just "a"), and null, a number or a map
// gives an empty list.
std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& e : value) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

}  // namespace morvane::systems
