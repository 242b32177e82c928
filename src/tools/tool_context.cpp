#include "tools/tool_context.hpp"

namespace morvane::tools {

void close_browser(ToolContext& ctx) { render::close_browser(ctx.browser); }

}  // namespace morvane::tools
