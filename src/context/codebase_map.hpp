// The short text summary of linked code that the agent is shown: package name, size, stack,
// styling and token files, component folders and Storybook stories. Reads names only (and the
// root's package.json); never writes.
#pragma once
#include <filesystem>
#include <string>

namespace morvane::context {

// The map of the code below `root`, one line per finding, each ended by a line feed. Never fails:
// what cannot be read is left out.
std::string codebase_map(const std::filesystem::path& root);

}  // namespace morvane::context
