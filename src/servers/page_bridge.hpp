// The page bridge script that every served HTML page gets, and its injection.
#pragma once
#include <string>
#include <string_view>

namespace morvane::servers {

// The tag added to served pages (44 characters).
inline constexpr std::string_view kBridgeScriptTag = "<script src=\"/__morvane/bridge.js\"></script>";
// The route that serves the script.
inline constexpr std::string_view kBridgeScriptPath = "/__morvane/bridge.js";

// The built-in script text.
std::string_view bridge_script();

// The page text with the script tag added: before the first "</head>", else before the last
// "</body>", else at the end (both matched without regard to the case of ASCII letters). The
// bytes are decoded as UTF-8 first, each invalid sequence becoming U+FFFD.
std::string inject_bridge_script(std::string_view html);

}  // namespace morvane::servers
