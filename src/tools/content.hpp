// The content items a tool answers with: a text, a JPEG image, or a JSON value as one text item.
#pragma once
#include <string>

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

}  // namespace morvane::tools
