#include "mcp/tool_context.hpp"

namespace morvane::mcp {

void close_browser(ToolContext&) {}

}  // namespace morvane::mcp
