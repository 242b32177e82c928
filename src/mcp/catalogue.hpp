// The tool catalogue that answers `tools/list`: every tool's name, description and argument schema.
#pragma once
#include "core/json_fwd.hpp"

namespace morvane::mcp {

// The fifteen tool objects in their fixed order, each {name, description, inputSchema}. Built anew
// at every call; reads no state.
Json tool_definitions();

}  // namespace morvane::mcp
