/*
 * Builds the content items of a tool's answer and keeps their size within limits. Values become
 * pretty JSON, then a text item, then an array of one. Two separate limits apply:
 * kMaxToolTextBytes for a single text, where an oversized result throws and an oversized error is
 * shortened, and kMaxToolAnswerBytes for the whole answer, where items are dropped from the end
 * and a note takes their place.
 */
#include "tools/content.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::tools {

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json image_item(std::string base64_jpeg) {
  Json item = Json::object();
  item["type"] = "image";
  item["data"] = std::move(base64_jpeg);
  item["mimeType"] = "image/jpeg";
  return item;
}

Json one_text(std::string text) { return Json::array({text_item(std::move(text))}); }

Json one_value(const Json& value) { return one_text(json::pretty(value)); }

// One decimal, so 1572864 bytes reads "1.5 MiB". The largest 64-bit size needs about 20
// characters, well within the buffer.
std::string in_mebibytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// Measures the text's own bytes, before any JSON escaping; a text of exactly the limit passes.
// Items without a string "text", such as images, are skipped.
void check_text_sizes(const Json& content) {
  if (!content.is_array()) return;
  for (const Json& item : content) {
    const Json* text = json::member(item, "text");
    if (text == nullptr || !text->is_string()) continue;
    const std::size_t size = text->get_ref<const std::string&>().size();
    if (size > kMaxToolTextBytes) {
      throw Error("the tool's result is " + in_mebibytes(size) + " of text, more than the " +
                  in_mebibytes(kMaxToolTextBytes) + " a tool result may hold");
    }
  }
}

Json bounded_content(Json content) {
  if (!content.is_array()) return content;
  // Room for the note and the reply's own members.
  constexpr std::size_t kReserve = 4096;
  std::size_t used = 0;
  std::size_t kept = 0;
  std::vector<std::size_t> sizes;
  sizes.reserve(content.size());
  // Sizes are those of the serialized items, escaping included, plus one byte for the separating
  // comma.
  for (const Json& item : content) sizes.push_back(json::compact(item).size() + 1);
  while (kept < sizes.size() && used + sizes[kept] + kReserve <= kMaxToolAnswerBytes) used += sizes[kept++];
  // Only a leading run is kept: counting stops at the first item that doesn't fit, even if a later
  // one would. If the third of five is too big, two stay and the note speaks of the last 3 of 5;
  // if the first is, the note stands alone.
  if (kept == sizes.size()) return content;
  std::size_t left_bytes = 0;
  for (std::size_t i = kept; i < sizes.size(); ++i) left_bytes += sizes[i];
  const std::size_t left = sizes.size() - kept;
  Json out = Json::array();
  for (std::size_t i = 0; i < kept; ++i) out.push_back(std::move(content[i]));
  out.push_back(text_item("Morvane left out the last " + std::to_string(left) + " of the answer's " +
                          std::to_string(sizes.size()) + " items (" + in_mebibytes(left_bytes) +
                          "): the whole answer would have taken more than the " +
                          in_mebibytes(kMaxToolAnswerBytes) + " an answer may take."));
  return out;
}

std::string capped_error_text(std::string text) {
  if (text.size() <= kMaxToolTextBytes) return text;
  return oversized_error_text(text.size(), text);
}

// The full size comes separately from the text, so a caller may pass just the beginning of a
// longer error.
std::string oversized_error_text(std::size_t size, std::string_view beginning) {
  // The beginning usually says what went wrong; a few kilobytes of it are plenty.
  constexpr std::size_t kKept = 4096;
  // The cut then steps back over UTF-8 continuation bytes so that no character is split: with a
  // three-byte character starting at 4095, it moves from 4096 to 4095.
  std::size_t cut = std::min(kKept, beginning.size());
  while (cut > 0 && cut < beginning.size() && (static_cast<unsigned char>(beginning[cut]) & 0xC0) == 0x80) --cut;
  return "the error is " + in_mebibytes(size) + " of text, more than the " + in_mebibytes(kMaxToolTextBytes) +
         " a tool result may hold; it begins: " + std::string(beginning.substr(0, cut)) + "\xe2\x80\xa6";
}

}  // namespace morvane::tools
