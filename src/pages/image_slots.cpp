/*
 * Finds an image slot tag in a page's text by plain search and splices a new src attribute into
 * it. set_image_slot_src gets the tag's start and its ">" from find_slot, builds the escaped
 * attribute, has tag_with_src rewrite the tag alone, and joins the result with the untouched text
 * on both sides. has_settable_slot takes the same path and drops the result.
 */
#include "pages/image_slots.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace morvane::pages {

namespace {

constexpr std::string_view kSlot = "<image-slot";

// The code point starting at `at` and its length in bytes; an ill-formed byte reads as -1, one byte.
std::pair<std::int32_t, std::size_t> code_point_at(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  // The leading bits of the first byte give the length; a continuation byte such as 0xA0 matches
  // none of the patterns and gives 0.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  // A sequence cut off by the end of the text also counts as one bad byte, so callers keep moving
  // forward and never step past the end.
  if (len == 0 || at + len > s.size()) return {-1, 1};
  if (len == 1) return {b0, 1};
  // Keeps the payload bits of the first byte: for 0xC2 0xA0 the length is 2, the mask 0x1f, and (2
  // << 6) | 0x20 gives 0xA0, the no-break space.
  std::int32_t cp = b0 & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xc0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3f);
  }
  return {cp, len};
}

// Where an unquoted attribute value that starts at `start` ends: at white space, "/" or the end.
std::size_t unquoted_end(std::string_view tag, std::size_t start) {
  std::size_t i = start;
  while (i < tag.size()) {
    if (tag[i] == '/') return i;
    auto [cp, len] = code_point_at(tag, i);
    if (text::is_white_space(cp)) return i;
    i += len;
  }
  return i;
}

std::string trim_end_white_space(std::string_view s) {
  // Walk code points forward and remember where the last non-space one ended.
  std::size_t keep = 0, i = 0;
  while (i < s.size()) {
    auto [cp, len] = code_point_at(s, i);
    i += len;
    if (!text::is_white_space(cp)) keep = i;
  }
  return std::string(s.substr(0, keep));
}

// The new tag text for `tag` (without its ">"), or nothing when its src value can't be read.
std::optional<std::string> tag_with_src(std::string_view tag, const std::string& attribute,
                                        bool slash_before_close) {
  auto src = tag.find(" src=");
  if (src != std::string_view::npos) {
    const std::size_t value = src + 5;
    if (value >= tag.size()) return std::nullopt;
    std::size_t end;
    if (tag[value] == '"' || tag[value] == '\'') {
      auto close = tag.find(tag[value], value + 1);
      if (close == std::string_view::npos) return std::nullopt;
      end = close + 1;
    } else {
      end = unquoted_end(tag, value);
    }
    return std::string(tag.substr(0, src)) + " " + attribute + std::string(tag.substr(end));
  }
  // Without a src the new attribute goes last, so closing slashes and blanks come off first: a tag
  // ending in id="a" / comes out ending in id="a" src="b.png" /.
  std::string_view base = tag;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out = trim_end_white_space(base) + " " + attribute;
  if (slash_before_close) out += " /";
  return out;
}

// Start of slot `index` and the position of its ">", or nothing.
std::optional<std::pair<std::size_t, std::size_t>> find_slot(std::string_view page,
                                                             std::uint64_t index) {
  std::size_t at = page.find(kSlot);
  for (std::uint64_t i = 0; i < index && at != std::string_view::npos; ++i) {
    at = page.find(kSlot, at + kSlot.size());
  }
  if (at == std::string_view::npos) return std::nullopt;
  auto close = page.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  return std::make_pair(at, close);
}

}  // namespace

std::optional<std::string> set_image_slot_src(std::string_view page, std::uint64_t index,
                                              std::string_view source) {
  auto slot = find_slot(page, index);
  if (!slot) return std::nullopt;
  auto [start, close] = *slot;
  std::string attribute = "src=\"";
  for (char c : source) {
    if (c == '"') {
      attribute += "&quot;";
    } else {
      attribute += c;
    }
  }
  attribute += '"';
  // The tag text stops before its ">", which comes back with the tail appended from close.
  std::string_view tag = page.substr(start, close - start);
  const bool slash = close > start && page[close - 1] == '/';
  auto new_tag = tag_with_src(tag, attribute, slash);
  if (!new_tag) return std::nullopt;
  std::string out;
  out.reserve(page.size() + attribute.size() + 2);
  out.append(page.substr(0, start));
  out.append(*new_tag);
  out.append(page.substr(close));
  return out;
}

bool has_settable_slot(std::string_view page, std::uint64_t index) {
  // The source never decides success, so an empty one gives the answer a later set_image_slot_src
  // call on the same text would give.
  return set_image_slot_src(page, index, "").has_value();
}

std::string page_relative_src(std::string_view page, std::string_view image) {
  std::string out;
  // decks/a.html with images/x.png gives ../images/x.png; a top-level page gets the image path
  // unchanged.
  const auto depth = std::count(page.begin(), page.end(), '/');
  for (long i = 0; i < depth; ++i) out += "../";
  out.append(image);
  return out;
}

}  // namespace morvane::pages
