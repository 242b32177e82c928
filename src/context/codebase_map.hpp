// The short text summary of linked code that the agent is shown: package name, size, stack,
// styling and token files, component folders and Storybook stories. Reads names only (and the
// root's package.json, as a regular file of at most 8 MiB and never through a link, and whether
// components.json is there); never writes. Symbolic links inside the code are
// followed, but a link whose target lies outside the code folder is left out, so the map never
// reads or walks anything beyond the code it describes.
//
// The walk is bounded by what it reads as well as by depth and source files: a folder such as
// /usr or / holds hundreds of thousands of entries and no code to speak of, so the map stops
// after kMapMaxEntries entries or kMapMaxTime of reading, whichever comes first, and says so in
// a last line. While it reads it publishes the event "codebase-progress" about every quarter of
// a second ({"path", "entries", "sourceFiles"}), so the interface can show that work goes on.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane::context {

inline constexpr std::uint64_t kMapMaxEntries = 100000;
inline constexpr std::chrono::milliseconds kMapMaxTime{5000};

// The map of the code below `root`, one line per finding, each ended by a line feed. Never fails:
// what cannot be read is left out. `max_entries` and `max_time` bound the walk (tests lower them).
std::string codebase_map(const std::filesystem::path& root, std::uint64_t max_entries = kMapMaxEntries,
                         std::chrono::milliseconds max_time = kMapMaxTime);

}  // namespace morvane::context
