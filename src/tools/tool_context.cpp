/*
 * Forwards both ways of ending the kept browser to the rendering layer.
 */
#include "tools/tool_context.hpp"

namespace morvane::tools {

void close_browser(ToolContext& ctx) { render::close_browser(ctx.browser); }

void end_browser_process(ToolContext& ctx) { render::end_browser_process(ctx.browser); }

}  // namespace morvane::tools
