// Strict standard Base64 (RFC 4648 alphabet, "=" padding), as the browser sends image and PDF
// data.
#pragma once
#include <string>
#include <string_view>

namespace morvane::render {

// Decodes standard Base64. The length must be a multiple of four, padding must be canonical (at
// most two "=", only at the end) and the unused bits of the last group must be zero. Empty text
// gives no bytes. Throws Error ("invalid Base64", with the reason as cause).
std::string decode_base64(std::string_view text);

}  // namespace morvane::render
