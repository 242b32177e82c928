/*
 * Reads edits from JSON and splices them into a page held as one string. apply_edits runs every
 * text change first, each on the page the previous one left, and only then cuts the page into
 * views around the style block, since a later splice would leave those views dangling. The block's
 * old rules are parsed, merged with the edits' styles and rendered again with one rule per line,
 * the form parse_rule_line reads back. A wrong JSON shape throws, while a text change that finds
 * no single place is handed back in the result.
 */
#include "pages/edits.hpp"

#include <string.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::pages {

namespace {

constexpr std::string_view kEditsComment = "/* Edits made in Morvane's Edit mode. */";
constexpr std::string_view kImportant = "!important";

// Never returns, so a reader may end with a call to it in place of a return, and may use the value
// as the expected type right after its check.
[[noreturn]] void mismatch(const Json& found, std::string_view expected) {
  throw Error("invalid type: " + json::describe(found) + ", expected " + std::string(expected));
}

std::string text_value(const Json& v) {
  if (!v.is_string()) mismatch(v, "a string");
  return v.get<std::string>();
}

// One value that isn't a string refuses the whole map. Null is no object either, so it throws
// instead of reading as "no styles".
std::map<std::string, std::string> styles_value(const Json& v) {
  if (!v.is_object()) mismatch(v, "a map");
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = text_value(it.value());
  return out;
}

// In the object form `from` is checked completely before `to` is looked for, so with both wrong
// the message is about `from`.
TextChange text_change_value(const Json& v) {
  if (v.is_object()) {
    auto from = v.find("from");
    if (from == v.end()) throw Error("missing field `from`");
    TextChange change;
    change.from = text_value(*from);
    auto to = v.find("to");
    if (to == v.end()) throw Error("missing field `to`");
    change.to = text_value(*to);
    return change;
  }
  if (v.is_array()) {
    if (v.size() != 2) {
      throw Error("invalid length " + std::to_string(v.size()) +
                  ", expected struct TextChange with 2 elements");
    }
    return {text_value(v[0]), text_value(v[1])};
  }
  mismatch(v, "struct TextChange");
}

// The first `needle` in `hay` at or after `from`. glibc's memmem (two-way search) keeps a needle
// that starts with a common byte such as ">" from costing a comparison at every occurrence of it.
std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from) {
  // Past the end, `hay.size() - from` would wrap around to a huge length. A start equal to the
  // size is fine and searches an empty rest.
  if (from > hay.size()) return std::string_view::npos;
  const void* at = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - hay.data()) : std::string_view::npos;
}

// Occurrences of `needle` in `hay` from `from` on, left to right without overlap; stops at 2.
std::size_t count_upto_two(std::string_view hay, std::string_view needle, std::size_t from,
                           std::size_t& first) {
  // The search resumes behind each match, so "aa" in "aaa" counts once. `first` is left untouched
  // when nothing is found.
  std::size_t n = 0;
  for (std::size_t at = find_text(hay, needle, from); at != std::string_view::npos;
       at = find_text(hay, needle, at + needle.size())) {
    if (n == 0) first = at;
    // Two already means "ambiguous" to replace_single, so the rest of a long page needn't be
    // searched.
    if (++n == 2) break;
  }
  return n;
}

// Replaces `old_text` by `new_text` when it occurs exactly once in `page` from `from` on.
bool replace_single(std::string& page, std::string_view old_text, std::string_view new_text,
                    std::size_t from) {
  std::size_t first = 0;
  // Only occurrences from `from` on count: one before it neither blocks the replacement nor gets
  // replaced.
  if (count_upto_two(page, old_text, from, first) != 1) return false;
  page.replace(first, old_text.size(), new_text);
  return true;
}

// The first "<body" in any ASCII case: each "<" is a candidate (a search, not a walk byte by byte).
std::size_t find_body_tag(std::string_view page) {
  constexpr std::string_view kBody = "<body";
  for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) {
    if (page.size() - at >= kBody.size() && text::ascii_iequals(page.substr(at, kBody.size()), kBody)) {
      return at;
    }
  }
  return std::string_view::npos;
}

// Strips whole runs at both ends, so "><<" becomes empty; angle brackets further inside stay.
std::string_view strip_angles(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return s;
}

// Tries the whole page first, then the narrower ">old<" from the body tag on. With
// "<title>Home</title><body><a>Home</a>" the plain "Home" occurs twice and is refused, but
// ">Home<" occurs once after "<body", so the link's text is the one replaced. The page is
// unchanged when this returns false.
bool place_text_change(std::string& page, const TextChange& change) {
  // The old text is looked for as typed and in its escaped form; the new text is always written
  // escaped, so what the user typed stays text and never becomes markup ("<world>" a tag).
  const std::string to = escape_html_text(change.to);
  const TextChange pairs[2] = {{change.from, to}, {escape_html_text(change.from), to}};
  for (const auto& p : pairs) {
    // A blank old text could match white space between tags, which belongs to no element's text.
    if (text::trim_white_space(p.from).empty()) continue;
    if (replace_single(page, p.from, p.to, 0)) return true;
  }
  std::size_t body = find_body_tag(page);
  // Without a body tag the wrapped search covers the whole page.
  if (body == std::string_view::npos) body = 0;
  for (const auto& p : pairs) {
    std::string old_wrapped = ">" + p.from + "<";
    // Leaves out old texts that are blank or only angle brackets: "<" wraps to "><<", which strips
    // to nothing and would match bare markup.
    if (text::trim_white_space(strip_angles(old_wrapped)).empty()) continue;
    if (replace_single(page, old_wrapped, ">" + p.to + "<", body)) return true;
  }
  return false;
}

}  // namespace

// A null `text` means no text change, but a null `styles` is an error. In the array form trailing
// elements may be missing, and `text` can only be given after `styles`.
Edit edit_from_json(const Json& v) {
  Edit edit;
  if (v.is_object()) {
    auto selector = v.find("selector");
    if (selector == v.end()) throw Error("missing field `selector`");
    edit.selector = text_value(*selector);
    if (auto styles = v.find("styles"); styles != v.end()) edit.styles = styles_value(*styles);
    if (auto t = v.find("text"); t != v.end() && !t->is_null()) edit.text = text_change_value(*t);
    return edit;
  }
  if (v.is_array()) {
    if (v.empty() || v.size() > 3) {
      throw Error("invalid length " + std::to_string(v.size()) +
                  ", expected struct Edit with 3 elements");
    }
    edit.selector = text_value(v[0]);
    if (v.size() > 1) edit.styles = styles_value(v[1]);
    if (v.size() > 2 && !v[2].is_null()) edit.text = text_change_value(v[2]);
    return edit;
  }
  mismatch(v, "struct Edit");
}

// Works in one pass over the input, so the "&" of an entity it has just written is not escaped
// again.
std::string escape_html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// The blank after each escape ends its hex digits: "<a" becomes "\3c a", where "\3ca" would be
// read as one other character. The result holds none of the replaced characters, so a second pass
// changes nothing.
std::string css_line_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\3c ";
    } else if (c == '{') {
      out += "\\7b ";
    } else if (c == '}') {
      out += "\\7d ";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The last piece is always added, even when empty: "a: b; " gives "a: b" and " ".
// parse_declaration drops such a rest because it has no colon.
std::vector<std::string> split_declarations(std::string_view body) {
  std::vector<std::string> out;
  std::string piece;
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // The block's writer ends every declaration with "!important;": that ";" ends the declaration
    // even inside a quote or parenthesis the value left open, so that one value with a stray quote
    // can't take the rule's later declarations with it.
    if (c == ';' && (quote != 0 || depth > 0) &&
        std::string_view(piece).substr(0, piece.find_last_not_of(" \t") + 1).ends_with(kImportant)) {
      // For `font: "Inter !important; color: red !important;` the first ";" comes with the quote
      // still open and the marker just before it. Clearing the state here lets `color` start as a
      // declaration of its own.
      quote = 0;
      depth = 0;
      out.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    if (quote) {
      piece += c;
      if (c == '\\' && i + 1 < body.size()) {
        // The character after a backslash is taken along unseen, so an escaped quote doesn't close
        // the string.
        piece += body[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      // A ")" without an opening one is kept as plain text. A negative depth would stop every
      // later ";" from ending a declaration.
      --depth;
    } else if (c == ';' && depth == 0) {
      out.push_back(std::move(piece));
      // A moved-from string has unspecified content, so it must be cleared before it collects the
      // next piece.
      piece.clear();
      continue;
    }
    piece += c;
  }
  if (quote != 0 || depth > 0) {
    // A quote or parenthesis that never closes would swallow every declaration after it (a value
    // typed as "Inter, say, loses the rule's later properties on the next save): the last piece
    // is split at each of its ";" instead.
    std::size_t start = 0;
    for (std::size_t semi; (semi = piece.find(';', start)) != std::string::npos; start = semi + 1)
      out.push_back(piece.substr(start, semi - start));
    // What follows the last ";" stays as the final piece. Without any ";" `start` is 0 and the
    // piece is kept whole.
    piece.erase(0, start);
  }
  out.push_back(std::move(piece));
  return out;
}

// Only the first colon divides, so a value such as url(data:...) keeps its own colons.
std::optional<StyleDeclaration> parse_declaration(std::string_view piece) {
  auto colon = piece.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  StyleDeclaration d;
  d.property = text::trim_white_space(piece.substr(0, colon));
  std::string value = text::trim_white_space(piece.substr(colon + 1));
  // render_edits_block writes a marker after every value; left in place here, another one would be
  // added on each read and save.
  while (value.size() >= kImportant.size() &&
         std::string_view(value).substr(value.size() - kImportant.size()) == kImportant) {
    value.resize(value.size() - kImportant.size());
  }
  d.value = text::trim_white_space(value);
  return d;
}

// For "h1 { color: red !important; }" the selector is "h1" and the body splits into the colour
// declaration and a blank, which is dropped. Cutting at the first " {" works because css_line_safe
// leaves no brace in a written selector.
std::optional<StyleRule> parse_rule_line(std::string_view line) {
  std::string trimmed = text::trim_white_space(line);
  auto brace = trimmed.find(" {");
  if (brace == std::string::npos) return std::nullopt;
  std::string rest = text::trim_white_space(std::string_view(trimmed).substr(brace + 2));
  if (rest.empty() || rest.back() != '}') return std::nullopt;
  StyleRule rule;
  rule.selector = text::trim_white_space(std::string_view(trimmed).substr(0, brace));
  rest.pop_back();
  for (const auto& piece : split_declarations(rest)) {
    if (auto d = parse_declaration(piece)) rule.declarations.push_back(std::move(*d));
  }
  return rule;
}

// The comment line at the top of the block is no rule, so it is dropped here and written anew by
// render_edits_block. An empty text gives no rules, as for a page's first block.
std::vector<StyleRule> parse_edits_block(std::string_view inner) {
  std::vector<StyleRule> rules;
  std::size_t start = 0;
  while (start <= inner.size()) {
    auto end = inner.find('\n', start);
    std::string_view line =
        inner.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto rule = parse_rule_line(line)) rules.push_back(std::move(*rule));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rules;
}

std::string render_edits_block(const std::vector<StyleRule>& rules) {
  std::string out(kEditsOpenTag);
  out += '\n';
  out += kEditsComment;
  out += '\n';
  for (const auto& rule : rules) {
    // This is how a rule leaves the page once its last property has been cleared.
    if (rule.declarations.empty()) continue;
    out += rule.selector;
    out += " { ";
    bool first = true;
    for (const auto& d : rule.declarations) {
      if (!first) out += "; ";
      first = false;
      out += d.property;
      out += ": ";
      out += d.value;
      out += " !important";
    }
    // The last declaration gets its ";" too, because split_declarations recovers from an open
    // quote only at a ";" right after the marker.
    out += "; }\n";
  }
  out += "</style>";
  return out;
}

EditResult apply_edits(std::string_view page_in, const std::vector<Edit>& edits) {
  EditResult result;
  std::string page(page_in);

  for (const auto& edit : edits) {
    // Equal texts are no change at all, so they aren't reported as unapplied either.
    if (!edit.text || edit.text->from == edit.text->to) continue;
    if (!place_text_change(page, *edit.text)) result.unapplied.push_back(*edit.text);
  }

  bool any_styles = false;
  for (const auto& edit : edits) any_styles = any_styles || !edit.styles.empty();
  // Without styles an existing block isn't read or rewritten and keeps its exact bytes.
  if (!any_styles) {
    result.page = std::move(page);
    return result;
  }

  // The page around the block, as views into it: before, the old block's inner text, after.
  const std::string_view current = page;
  // These views point into `page`, which must not change until `out` has been put together.
  std::string_view before, inner, after;
  std::string_view pad_before, pad_after;  // the spacing a first block gets before "</head>"
  if (auto open = current.find(kEditsOpenTag); open != std::string_view::npos) {
    const std::size_t inner_start = open + kEditsOpenTag.size();
    before = current.substr(0, open);
    auto close = current.find("</style>", inner_start);
    if (close == std::string_view::npos) {
      inner = current.substr(inner_start);
    } else {
      inner = current.substr(inner_start, close - inner_start);
      // 8 is the length of "</style>", which render_edits_block writes itself.
      after = current.substr(close + 8);
    }
  } else if (auto head = current.find("</head>"); head != std::string_view::npos) {
    before = current.substr(0, head);
    // Only a first block gets this spacing. Later saves replace the block in place with empty
    // pads, so blanks don't pile up.
    pad_before = "  ";
    pad_after = "\n  ";
    after = current.substr(head);
  } else {
    after = current;
  }

  std::vector<StyleRule> rules = parse_edits_block(inner);
  for (const auto& edit : edits) {
    if (edit.styles.empty()) continue;
    // Rules are written with escaped selectors, so the edit's selector has to be escaped before it
    // is compared.
    const std::string selector = css_line_safe(edit.selector);
    StyleRule* rule = nullptr;
    for (auto& r : rules) {
      if (r.selector == selector) {
        rule = &r;
        break;
      }
    }
    if (!rule) {
      rules.push_back({selector, {}});
      // push_back may move the rules, so the pointer is taken afterwards and used only within this
      // round of the loop.
      rule = &rules.back();
    }
    for (const auto& [name, raw_value] : edit.styles) {
      const std::string property = css_line_safe(name);
      // The old declaration goes before the new value is looked at, so an empty value clears the
      // property. A changed property moves to the end of its rule.
      std::erase_if(rule->declarations,
                    [&](const StyleDeclaration& d) { return d.property == property; });
      std::string value = css_line_safe(text::trim_white_space(raw_value));
      // Escaping can leave a blank at the end: "a{" becomes "a\7b ". Trimming again stores the
      // value as parse_declaration will return it.
      value = text::trim_white_space(value);
      if (!value.empty()) rule->declarations.push_back({property, std::move(value)});
    }
  }

  const std::string block = render_edits_block(rules);
  std::string out;
  out.reserve(before.size() + pad_before.size() + block.size() + pad_after.size() + after.size());
  out.append(before).append(pad_before).append(block).append(pad_after).append(after);
  result.page = std::move(out);
  return result;
}

}  // namespace morvane::pages
