// Edit-mode edits written into a page. The first byte picks what the rest feeds:
//   0: a JSON value read as one element of the `edits` argument (edit_from_json), which either
//      gives an edit or fails with the reader's Error, never anything else;
//   else: a page (up to the first zero byte) and edits drawn from the remaining bytes, applied
//      with apply_edits. Properties: it never fails; text changes it couldn't place are the
//      edits' own, in edit order; when any edit has styles the page holds the edits block, and
//      writing then reading gives the edits back: the block read at its opening tag holds, for
//      each selector and property the edits set (in a form one line of the block carries: no
//      ";", braces, quotes, "<" or line breaks, and in the rule's other new declarations no ";"
//      and only plain property names, and no other selector that reads back as the same: a ";" is
//      a declaration boundary and names are trimmed when the block is read), the last value set,
//      trimmed, exactly once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "pages/edits.hpp"

using morvane::Json;
namespace json = morvane::json;
namespace pages = morvane::pages;

namespace {

// Drawn from a small alphabet now and then, so that selectors and properties repeat.
std::string draw(FuzzedDataProvider& in, std::size_t max) {
  if (in.ConsumeBool()) {
    static const char* const kWords[] = {"h1", ".hero h1", "color", "font-size", "#222", "48px",
                                         "  padded  ", "a;b", "x !important", "</style>", "\n"};
    return kWords[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)];
  }
  return in.ConsumeRandomLengthString(max);
}

bool plain(std::string_view s, bool allow_space) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (s.find(" {") != std::string_view::npos || s.find("!important") != std::string_view::npos)
    return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '#' || c == '.' || c == '%' || (allow_space && c == ' ');
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void read_edit_json(std::string_view rest) {
  auto value = json::parse(rest);
  if (!value) return;
  try {
    pages::Edit edit = pages::edit_from_json(*value);
    (void)edit;
  } catch (const morvane::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) {
    read_edit_json(fuzz::as_text(data + 1, size - 1));
    return 0;
  }
  std::string_view all = fuzz::as_text(data + 1, size - 1);
  std::size_t zero = all.find('\0');
  std::string page(all.substr(0, zero));
  std::string_view tail = zero == std::string_view::npos ? std::string_view() : all.substr(zero + 1);
  FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());

  std::vector<pages::Edit> edits;
  std::vector<pages::TextChange> text_changes;
  // (selector, property) -> the value last set, for the pairs a block line carries whole.
  std::map<std::pair<std::string, std::string>, std::string> expected;
  std::set<std::string> split_selectors;  // rules that read back otherwise
  bool any_styles = false;
  std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 5);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    pages::Edit e;
    e.selector = draw(in, 40);
    std::size_t styles = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t k = 0; k < styles; ++k) {
      std::string property = draw(in, 20);
      e.styles[property] = draw(in, 30);
    }
    if (in.ConsumeBool()) {
      e.text = pages::TextChange{draw(in, 40), draw(in, 40)};
      text_changes.push_back(*e.text);
    }
    if (!e.styles.empty()) any_styles = true;
    // The reader trims selectors: one written with blanks around it reads back as the plain one.
    if (!e.styles.empty() && !plain(e.selector, true))
      split_selectors.insert(morvane::text::trim_white_space(pages::css_line_safe(e.selector)));
    for (const auto& [property, value] : e.styles) {
      // A ";" in a value is read back as a declaration boundary (as it must be: the block is CSS),
      // and a property name is read back trimmed; a rule with either expects nothing.
      if (!plain(property, false) || value.find(';') != std::string::npos)
        split_selectors.insert(e.selector);
      std::string trimmed(trim_ascii(value));
      if (!plain(e.selector, true) || !plain(property, false)) continue;
      // A later value that a block line can't carry whole leaves nothing to expect.
      if (trimmed.empty() || plain(trimmed, true)) expected[{e.selector, property}] = trimmed;
      else expected.erase({e.selector, property});
    }
    edits.push_back(std::move(e));
  }

  pages::EditResult result = pages::apply_edits(page, edits);

  // Unplaced text changes are the edits' own, in edit order.
  std::size_t next = 0;
  for (const auto& u : result.unapplied) {
    while (next < text_changes.size() && !(text_changes[next] == u)) ++next;
    FUZZ_CHECK(next < text_changes.size(), u.from + " -> " + u.to);
    ++next;
  }
  if (!any_styles) return 0;

  std::size_t open = result.page.find(pages::kEditsOpenTag);
  FUZZ_CHECK(open != std::string::npos, result.page);
  std::size_t inner = open + pages::kEditsOpenTag.size();
  std::size_t close = result.page.find("</style>", inner);
  FUZZ_CHECK(close != std::string::npos, result.page.substr(open));
  std::vector<pages::StyleRule> rules =
      pages::parse_edits_block(std::string_view(result.page).substr(inner, close - inner));
  for (const auto& [key, value] : expected) {
    const auto& [selector, property] = key;
    if (split_selectors.count(selector) != 0) continue;
    const pages::StyleRule* rule = nullptr;
    for (const auto& r : rules)
      if (r.selector == selector) {
        rule = &r;
        break;
      }
    std::size_t found = 0;
    std::string seen;
    if (rule != nullptr)
      for (const auto& d : rule->declarations)
        if (d.property == property) {
          ++found;
          seen = d.value;
        }
    std::string where = selector + " { " + property + " } in\n" + result.page.substr(open, close + 8 - open);
    if (value.empty()) {
      FUZZ_CHECK(found == 0, where);
    } else {
      FUZZ_CHECK(found == 1 && seen == value, where + "\nexpected " + value + ", read " + seen);
    }
  }
  return 0;
}
