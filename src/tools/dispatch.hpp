// The tool-call dispatcher: picks a tool by its exact name, reads its arguments and runs it.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::tools {
struct ToolContext;
}

namespace morvane::tools {

// Runs the tool `name` with `arguments` (any JSON value; null when absent). Returns the list of
// content items; throws Error ("unknown tool <name>", or the body's error unchanged).
boost::asio::awaitable<Json> call_tool(std::string name, Json arguments, tools::ToolContext& ctx);

// Content items of a tool result.
Json text_item(std::string text);
Json image_item(std::string base64_jpeg);

}  // namespace morvane::tools
