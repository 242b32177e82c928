/*
 * Hands the closing of the kept browser to the render area.
 */
#include "mcp/tool_context.hpp"

namespace morvane::mcp {

void close_browser(ToolContext& ctx) { render::close_browser(ctx.browser); }

}  // namespace morvane::mcp
