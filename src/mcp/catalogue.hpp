// The tool catalogue that answers `tools/list`: every tool's name, description and argument schema.
#pragma once
#include "core/json_fwd.hpp"

namespace morvane::mcp {

// All fifteen tool objects in their fixed order, each {name, description, inputSchema}.
Json catalogue_entries();

// What `tools/list` offers: the entries of the tools whose bodies this build carries, in the
// catalogue's order. Built anew at every call; reads no state.
Json tool_definitions();

}  // namespace morvane::mcp
