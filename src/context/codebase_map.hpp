// The short text summary of linked code that the agent is shown: package name, size, stack,
// styling and token files, component folders and Storybook stories. Reads names only (and the
// root's package.json and components.json); never writes. Symbolic links inside the code are
// followed, but a link whose target lies outside the code folder is left out, so the map never
// reads or walks anything beyond the code it describes.
#pragma once
#include <filesystem>
#include <string>

namespace morvane::context {

// The map of the code below `root`, one line per finding, each ended by a line feed. Never fails:
// what cannot be read is left out.
std::string codebase_map(const std::filesystem::path& root);

}  // namespace morvane::context
