// The content items a tool answers with: a text, a JPEG image, or a JSON value as one text item.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::tools {

// {"type":"text","text":...}
Json text_item(std::string text);
// {"type":"image","data":<base64>,"mimeType":"image/jpeg"}
Json image_item(std::string base64_jpeg);
// The list of one text item.
Json one_text(std::string text);
// The list of one text item holding the value's pretty JSON.
Json one_value(const Json& value);

// The most a text of a tool's answer (a result's text item or an error) may hold: the answer
// travels as one line to the agent, whose reader gives up on lines of many megabytes and drops
// the connection with them.
inline constexpr std::size_t kMaxToolTextBytes = std::size_t{1} << 20;

// A size as "12.0 MiB".
std::string in_mebibytes(std::size_t bytes);

// Fails with "the tool's result is … of text, more than the 1.0 MiB a tool result may hold" when
// a text item of the content is longer than kMaxToolTextBytes.
void check_text_sizes(const Json& content);

// The most a tool's whole answer (its content as the reply line carries it) may take: well under
// the 10 MiB line the agent's client reads, so that the reply never costs the agent its tools.
inline constexpr std::size_t kMaxToolAnswerBytes = std::size_t{8} << 20;

// The content within kMaxToolAnswerBytes: items are kept in order while they fit, and the ones
// after are replaced by one text item that says how many were left out and how large they were.
Json bounded_content(Json content);

// An error text within kMaxToolTextBytes: a longer one is replaced by a text that names its size
// and holds its beginning, cut on a character boundary.
std::string capped_error_text(std::string text);
// That text for an error of `size` bytes that begins with `beginning`.
std::string oversized_error_text(std::size_t size, std::string_view beginning);

}  // namespace morvane::tools
