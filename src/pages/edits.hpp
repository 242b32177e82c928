// Edit-mode edits written into a page's text: text changes replace the element's old text where it
// occurs exactly once, style changes become declarations in the page's one edits block
// (<style id="morvane-edits">). Pure text work: the page is searched and spliced, never parsed as
// HTML, and every byte outside the spliced places stays as it was. Nothing here fails.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::pages {

struct TextChange {
  std::string from;
  std::string to;
  bool operator==(const TextChange&) const = default;
};

// One edited element as the canvas sends it. `styles` is visited in ascending byte order of the
// property names, whatever order they came in.
struct Edit {
  std::string selector;
  std::map<std::string, std::string> styles;
  std::optional<TextChange> text;
};

struct StyleDeclaration {
  std::string property;
  std::string value;  // without the "!important" marker the block adds
  bool operator==(const StyleDeclaration&) const = default;
};

struct StyleRule {
  std::string selector;
  std::vector<StyleDeclaration> declarations;
  bool operator==(const StyleRule&) const = default;
};

struct EditResult {
  std::string page;
  std::vector<TextChange> unapplied;  // text changes that found no single place, in edit order
};

inline constexpr std::string_view kEditsOpenTag = "<style id=\"morvane-edits\">";

// Reads one element of the `edits` argument: an object {selector, styles?, text?} or the array
// form [selector, styles, text]; `text` is {from, to} or [from, to]. Throws Error with the
// reader's message ("missing field `selector`", "invalid type: integer `5`, expected struct
// Edit", "invalid type: null, expected a map"); unknown keys are ignored.
Edit edit_from_json(const Json& value);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;"; quotes stay.
std::string escape_html_text(std::string_view text);

// A selector, property or value made safe for one line of the edits block: "<" becomes the CSS
// escape "\3c " (so "</style>" can't close the block early), "{" and "}" the escapes "\7b " and
// "\7d " (so a value can't end its rule or open another one, taking the rule's later declarations
// with it), and line breaks become blanks (a rule spread over lines would be lost on the next read).
// Text without any of these is unchanged.
std::string css_line_safe(std::string_view text);

// Splits a rule body at the ";" that stand outside quotes and parentheses, so a value such as
// url(data:image/png;base64,...) stays one piece.
std::vector<std::string> split_declarations(std::string_view body);

// "property: value" (value without trailing "!important" markers), or nothing without a ":".
std::optional<StyleDeclaration> parse_declaration(std::string_view piece);
// "selector { declarations }" on one line, or nothing.
std::optional<StyleRule> parse_rule_line(std::string_view line);
// Every line of the block's inner text that is a rule, in order; other lines are dropped.
std::vector<StyleRule> parse_edits_block(std::string_view inner);
// The whole block, from its opening tag to "</style>"; rules without declarations are left out.
std::string render_edits_block(const std::vector<StyleRule>& rules);

// Applies the text changes, then (when any edit has styles) rewrites or inserts the edits block.
EditResult apply_edits(std::string_view page, const std::vector<Edit>& edits);

}  // namespace morvane::pages
