// The strict reader of the registry text: a hand-written JSON reader that reads the projects'
// fields by their types as it goes, so that every refusal names what was found, what was
// expected and where ("invalid type: integer `5`, expected a string at line 3 column 12").
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"
#include "projects/project_internal.hpp"

namespace morvane::projects {

namespace {

using detail::kind_from_name;
using detail::unknown_variant;

// Bounds the recursion of skip_value, so a deeply nested unknown value ends in an Error instead of
// using up the stack. 128 open levels pass, the 129th is refused.
constexpr int kMaxDepth = 128;

// Reads the text in one pass with one byte of look-ahead. The typed readers skip white space, look
// at the next byte to choose a form, and leave the cursor just after the value, so they can be
// chained without further bookkeeping. A refusal throws at once and depth_ is not wound back, so a
// Reader that has thrown must not be used again.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::vector<Project> read_file() {
    ws();
    if (peek() != '[') invalid_type_here("a sequence");
    bump();
    std::vector<Project> out;
    read_elements([&] { out.push_back(read_project()); });
    ws();
    if (peek() >= 0) fail_next("trailing characters");
    return out;
  }

 private:
  // A view, not a copy: the text must outlive the Reader.
  std::string_view s_;
  size_t i_ = 0;
  size_t line_ = 1;
  // Bytes taken on the current line, which is also the 1-based column of the last byte read; 0
  // just after a line break. A two-byte character counts as two columns.
  size_t col_ = 0;
  int depth_ = 0;

  // The cast to unsigned keeps bytes of 0x80 and more positive, so that -1 can stand for the end
  // of the text alone.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  // The one place where i_ moves. Anything that advanced i_ directly would put line_ and col_ out
  // of step with the text and give errors a wrong position.
  int bump() {
    int c = peek();
    if (c < 0) return c;
    ++i_;
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }
  void ws() {
    for (;;) {
      int c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        bump();
      } else {
        return;
      }
    }
  }

  [[noreturn]] void fail_at(std::string msg, size_t line, size_t col) const {
    throw Error(msg + " at line " + std::to_string(line) + " column " + std::to_string(col));
  }
  // At the last character read.
  [[noreturn]] void fail(std::string msg) const { fail_at(std::move(msg), line_, col_); }
  // At the next character (the one that could not be taken).
  [[noreturn]] void fail_next(std::string msg) const {
    // A line break or the end of the text has no column of its own to point at, so the last
    // character read is named instead.
    if (peek() == '\n' || peek() < 0) fail(std::move(msg));
    fail_at(std::move(msg), line_, col_ + 1);
  }

  void expect_literal(std::string_view word) {
    for (char ch : word) {
      if (peek() < 0) fail("EOF while parsing a value");
      // The wrong character is taken before the failure, so the position is its own: "nul]" is
      // refused at the "]".
      if (bump() != static_cast<unsigned char>(ch)) fail("expected ident");
    }
  }

  // Takes exactly four digits in either case, the highest first: "00e9" gives 0xE9.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      int c = bump();
      if (c < 0) fail("EOF while parsing a string");
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return v;
  }

  // Expects a code point up to 0x10FFFF that is no surrogate half; string() sees to both before
  // calling. 0xE9 takes the two-byte branch and gives C3 A9.
  static void push_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string; the opening quote is next.
  std::string string() {
    bump();
    std::string out;
    for (;;) {
      int c = bump();
      if (c < 0) fail("EOF while parsing a string");
      if (c == '"') return out;
      // JSON wants control characters escaped. A raw line break has already been counted by bump,
      // so it is reported at column 0 of the following line.
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        int e = bump();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (bump() != '\\' || bump() != 'u') fail("unexpected end of hex escape");
              unsigned lo = hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            push_utf8(out, cp);
            break;
          }
          case -1: fail("EOF while parsing a string");
          default: fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        continue;
      }
      // A multi-byte UTF-8 sequence: checked here, copied as it is.
      size_t start = i_ - 1;
      // The length follows from the lead byte, which is already taken. A stray continuation byte
      // also gets 1 here and is then refused by the UTF-8 check below.
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      size_t end = start + 1 + static_cast<size_t>(extra);
      if (end > s_.size() || !text::is_valid_utf8(s_.substr(start, end - start))) {
        fail("invalid unicode code point");
      }
      // Stepped over with bump so that col_ counts these bytes as well.
      for (int k = 0; k < extra; ++k) bump();
      out.append(s_.substr(start, end - start));
    }
  }

  // A number token, as the JSON value it denotes (unsigned, signed or floating point).
  Json number() {
    size_t start = i_;
    if (peek() == '-') bump();
    // Nothing more is taken after a leading zero: "01" is read as 0, and the caller then refuses
    // the "1" where it wants a comma or a closing bracket.
    if (peek() == '0') {
      bump();
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') bump();
    } else {
      fail_next("invalid number");
    }
    // Set by a fraction or an exponent, whatever the value: 1.0 and 1e3 become floating point,
    // which u64() refuses.
    bool is_float = false;
    if (peek() == '.') {
      is_float = true;
      bump();
      if (!(peek() >= '0' && peek() <= '9')) fail_next("invalid number");
      while (peek() >= '0' && peek() <= '9') bump();
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      bump();
      if (peek() == '+' || peek() == '-') bump();
      if (!(peek() >= '0' && peek() <= '9')) fail_next("invalid number");
      while (peek() >= '0' && peek() <= '9') bump();
    }
    std::string_view tok = s_.substr(start, i_ - start);
    if (!is_float) {
      if (tok[0] == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(v);
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        // A whole number too large for 64 bits falls through to floating point:
        // 18446744073709551616 is refused by u64() by its type, not wrapped round to 0.
        if (r.ec == std::errc() && r.ptr == tok.data() + tok.size()) return Json(v);
      }
    }
    // strtod needs text that ends in NUL, which a view into the middle of the file does not have;
    // hence the copy.
    double d = std::strtod(std::string(tok).c_str(), nullptr);
    // 1e999 overflows to infinity, which JSON cannot hold.
    if (!std::isfinite(d)) fail("number out of range");
    return Json(d);
  }

  // Reads a scalar value (or the opening of a container) only to describe it in an error.
  [[noreturn]] void invalid_type_here(std::string_view expected) {
    int c = peek();
    std::string found;
    if (c == 'n') {
      expect_literal("null");
      found = "null";
    } else if (c == 't') {
      expect_literal("true");
      found = "boolean `true`";
    } else if (c == 'f') {
      expect_literal("false");
      found = "boolean `false`";
    } else if (c == '"') {
      found = "string " + json::compact(Json(string()));
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      found = json::describe(number());
    } else if (c == '[') {
      bump();
      found = "sequence";
    } else if (c == '{') {
      bump();
      found = "map";
    } else if (c < 0) {
      fail("EOF while parsing a value");
    } else {
      fail_next("expected value");
    }
    fail("invalid type: " + found + ", expected " + std::string(expected));
  }

  // Passes over the value of an unknown key, or a surplus array element. Nothing is kept, but the
  // value is still parsed in full, so a syntax error inside it refuses the text.
  void skip_value() {
    ws();
    int c = peek();
    if (c == '{') {
      bump();
      read_members([&](const std::string&) {
        colon();
        skip_value();
      });
      return;
    }
    if (c == '[') {
      // Arrays are counted here because read_elements does not count; objects are counted in
      // read_members. That one fails after taking its brace, this one before taking its bracket,
      // so both name the opening character.
      if (++depth_ > kMaxDepth) fail_next("recursion limit exceeded");
      bump();
      read_elements([&] { skip_value(); });
      --depth_;
      return;
    }
    if (c == '"') {
      string();
    } else if (c == 'n') {
      expect_literal("null");
    } else if (c == 't') {
      expect_literal("true");
    } else if (c == 'f') {
      expect_literal("false");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else if (c < 0) {
      fail("EOF while parsing a value");
    } else {
      fail_next("expected value");
    }
  }

  // Also skips the white space after the colon, so a caller may peek at the value straight away,
  // as kind() does.
  void colon() {
    ws();
    if (peek() != ':') {
      if (peek() < 0) fail("EOF while parsing an object");
      fail_next("expected `:`");
    }
    bump();
    ws();
  }

  // ---- typed values ----

  std::string text(std::string_view expected = "a string") {
    ws();
    if (peek() != '"') invalid_type_here(expected);
    return string();
  }

  std::optional<std::string> opt_text() {
    ws();
    // One letter settles the choice: anything starting with "n" must now be null, and another word
    // is refused as a syntax error, not as a wrong type.
    if (peek() == 'n') {
      expect_literal("null");
      return std::nullopt;
    }
    return text();
  }

  bool flag() {
    ws();
    if (peek() == 't') {
      expect_literal("true");
      return true;
    }
    if (peek() == 'f') {
      expect_literal("false");
      return false;
    }
    invalid_type_here("a boolean");
  }

  std::uint64_t u64() {
    ws();
    int c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Json v = number();
      // number() gives an unsigned value just for a token without a sign, fraction or exponent
      // that fits 64 bits. -5 is therefore an invalid value and 1.5 an invalid type.
      if (v.is_number_unsigned()) return v.get<std::uint64_t>();
      if (v.is_number_integer()) fail("invalid value: " + json::describe(v) + ", expected u64");
      fail("invalid type: " + json::describe(v) + ", expected u64");
    }
    invalid_type_here("u64");
  }

  std::vector<std::string> text_list() {
    ws();
    if (peek() != '[') invalid_type_here("a sequence");
    bump();
    std::vector<std::string> out;
    read_elements([&] { out.push_back(text()); });
    return out;
  }

  // Accepts "design" as well as {"design": null}, like kind_from_value, but with positions. The
  // name is judged before what follows it, so an unknown name is reported even when the rest is
  // wrong too.
  Kind kind() {
    ws();
    int c = peek();
    if (c == '"') {
      std::string name = string();
      auto k = kind_from_name(name);
      if (!k) fail(unknown_variant(name));
      return *k;
    }
    if (c == '{') {
      bump();
      ws();
      if (peek() != '"') {
        if (peek() == '}') {
          bump();
          fail("invalid value: map, expected map with a single key");
        }
        if (peek() < 0) fail("EOF while parsing an object");
        fail_next("key must be a string");
      }
      std::string name = string();
      auto k = kind_from_name(name);
      if (!k) fail(unknown_variant(name));
      colon();
      if (peek() != 'n') invalid_type_here("unit");
      expect_literal("null");
      ws();
      // A comma already proves a second member, so the refusal comes without reading it.
      if (peek() == ',') {
        bump();
        fail("invalid value: map, expected map with a single key");
      }
      if (peek() != '}') {
        if (peek() < 0) fail("EOF while parsing an object");
        fail_next("expected `,` or `}`");
      }
      bump();
      return *k;
    }
    invalid_type_here("variant identifier");
  }

  // Reads the elements of an array form: `next` is called before each element and answers
  // false when the array has ended.
  bool seq_next(bool& first) {
    ws();
    if (peek() == ']') return false;
    if (!first) {
      if (peek() != ',') {
        if (peek() < 0) fail("EOF while parsing a list");
        fail_next("expected `,` or `]`");
      }
      bump();
      ws();
      if (peek() == ']') fail_next("trailing comma");
    }
    first = false;
    return true;
  }

  // The fields of a codebase, by key or by position.
  void codebase_field(Codebase& cb, size_t index) {
    switch (index) {
      case 0: cb.source = text(); break;
      case 1: cb.path = text("path string"); break;
      case 2: cb.map = opt_text(); break;
    }
  }

  std::optional<Codebase> opt_codebase() {
    ws();
    int c = peek();
    if (c == 'n') {
      expect_literal("null");
      return std::nullopt;
    }
    static constexpr std::string_view keys[] = {"source", "path", "map"};
    Codebase cb;
    if (c == '{') {
      bump();
      bool seen[3] = {false, false, false};
      read_members([&](const std::string& key) {
        for (size_t k = 0; k < 3; ++k) {
          if (keys[k] == key) {
            // Caught as soon as the key has been read, before its value, so a second value never
            // overwrites the first.
            if (seen[k]) fail("duplicate field `" + key + "`");
            seen[k] = true;
            colon();
            codebase_field(cb, k);
            return;
          }
        }
        colon();
        skip_value();
      });
      // Just "source" and "path" are required; without "map" the field stays empty. The closing
      // brace is already taken, so a missing field is reported there.
      for (size_t k = 0; k < 2; ++k) {
        if (!seen[k]) fail("missing field `" + std::string(keys[k]) + "`");
      }
      return cb;
    }
    if (c == '[') {
      bump();
      bool first = true;
      for (size_t k = 0; k < 3; ++k) {
        if (!seq_next(first)) {
          // The array may stop after two elements, leaving "map" empty. ["x"] ends at k = 1 and is
          // refused with "invalid length 1".
          if (k < 2) {
            bump();
            fail("invalid length " + std::to_string(k) + ", expected struct Codebase with 3 elements");
          }
          break;
        }
        codebase_field(cb, k);
      }
      end_fixed_array(3, "struct Codebase with 3 elements");
      return cb;
    }
    invalid_type_here("struct Codebase");
  }

  // Walks an array's elements after its opening bracket, calling `element` for each one, and
  // takes the closing bracket.
  template <class F>
  void read_elements(F&& element) {
    bool first = true;
    while (seq_next(first)) element();
    bump();
  }

  // After the last element of an array form: the closing bracket, or too many elements.
  void end_fixed_array(size_t expected, std::string_view what) {
    ws();
    if (peek() == ']') {
      bump();
      return;
    }
    size_t count = expected;
    // The fixed elements came before, so a comma is required from the start.
    bool first = false;
    while (seq_next(first)) {
      skip_value();
      ++count;
    }
    bump();
    fail("invalid length " + std::to_string(count) + ", expected " + std::string(what));
  }

  // Walks an object's members after its opening brace; `member` reads one member given its key
  // (the colon is still unread) and ends at the value's last character.
  template <class F>
  void read_members(F&& member) {
    // Lowered again at both normal exits, so that neighbouring objects do not add up; it counts
    // open levels, not objects seen.
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
    ws();
    if (peek() == '}') {
      bump();
      --depth_;
      return;
    }
    for (;;) {
      ws();
      if (peek() != '"') {
        if (peek() < 0) fail("EOF while parsing an object");
        fail_next("key must be a string");
      }
      std::string key = string();
      member(key);
      ws();
      int c = peek();
      if (c == ',') {
        bump();
        ws();
        if (peek() == '}') fail_next("trailing comma");
        continue;
      }
      if (c == '}') {
        bump();
        break;
      }
      if (c < 0) fail("EOF while parsing an object");
      fail_next("expected `,` or `}`");
    }
    --depth_;
  }

  // The index ties together this list, required(), the cases of project_field, the `seen` flags
  // and the positions of the array form. Moving or adding a key means changing them all, along
  // with the count 18.
  static constexpr std::string_view kKeys[18] = {
      "id",     "name",  "path",         "kind",   "sessionId", "designSystem",
      "voice",  "language", "codebase",  "model",  "references", "effort",
      "allowedTools", "shared", "starred", "builtin", "createdAt", "updatedAt"};
  // Required are id, name, path and kind (0 to 3) and createdAt and updatedAt (16 and 17). The
  // others keep the defaults of Project when absent.
  static bool required(size_t k) { return k <= 3 || k >= 16; }

  void project_field(Project& p, size_t k) {
    switch (k) {
      case 0: p.id = text(); break;
      case 1: p.name = text(); break;
      case 2: p.path = text("path string"); break;
      case 3: p.kind = kind(); break;
      case 4: p.session_id = opt_text(); break;
      case 5: p.design_system = opt_text(); break;
      case 6: p.voice = opt_text(); break;
      case 7: p.language = opt_text(); break;
      case 8: p.codebase = opt_codebase(); break;
      case 9: p.model = opt_text(); break;
      case 10: p.references = text_list(); break;
      case 11: p.effort = opt_text(); break;
      case 12: p.allowed_tools = text_list(); break;
      case 13: p.shared = opt_text(); break;
      case 14: p.starred = flag(); break;
      case 15: p.builtin = flag(); break;
      case 16: p.created_at = u64(); break;
      case 17: p.updated_at = u64(); break;
    }
  }

  // Takes a project as an object with keys in any order, or as an array with the fields in the
  // order of kKeys.
  Project read_project() {
    ws();
    Project p;
    int c = peek();
    if (c == '{') {
      bump();
      bool seen[18] = {};
      read_members([&](const std::string& key) {
        for (size_t k = 0; k < 18; ++k) {
          if (kKeys[k] == key) {
            if (seen[k]) fail("duplicate field `" + key + "`");
            seen[k] = true;
            colon();
            project_field(p, k);
            return;
          }
        }
        colon();
        // Unknown keys are passed over, not refused.
        skip_value();
      });
      for (size_t k = 0; k < 18; ++k) {
        // The first missing key in list order is named, at the closing brace.
        if (required(k) && !seen[k]) fail("missing field `" + std::string(kKeys[k]) + "`");
      }
      return p;
    }
    if (c == '[') {
      bump();
      bool first = true;
      bool ended = false;
      for (size_t k = 0; k < 18; ++k) {
        // Once the array has ended, seq_next is not asked again; the loop goes on just to find a
        // required field left without a value. Since the last two are required, a shorter array is
        // refused: with 17 elements the message says "invalid length 17".
        if (!ended && !seq_next(first)) ended = true;
        if (ended) {
          if (required(k)) {
            bump();
            fail("invalid length " + std::to_string(k) +
                 ", expected struct Project with 18 elements");
          }
          continue;
        }
        project_field(p, k);
      }
      // Reached with 18 fields read, so this takes the closing bracket or refuses what goes beyond
      // them.
      end_fixed_array(18, "struct Project with 18 elements");
      return p;
    }
    invalid_type_here("struct Project");
  }
};

}  // namespace

std::vector<Project> projects_from_json_text(std::string_view text) {
  // The Reader lives for this one call and the records own their strings, so the caller may drop
  // the text afterwards. One bad project refuses the whole list; no partial result is returned.
  return Reader(text).read_file();
}

}  // namespace morvane::projects
