#pragma once
// Libraries the program opens the first time it needs them instead of at its start: each one a
// process keeps mapped brings its own dependencies and page faults, and the tool server must answer
// its first request within milliseconds of being spawned.
#include <string>

namespace morvane::core {

// Opens a system library by its versioned file name (the loader's usual search, as for a linked
// library) and keeps it open for the rest of the process. Throws Error(`what`, cause) when it
// can't be loaded.
void* open_system_library(const char* file_name, const std::string& what);

// The address of `symbol` in a library open_system_library answered. Throws Error(`what`, cause)
// when the library lacks it.
void* system_library_symbol(void* library, const char* file_name, const char* symbol,
                            const std::string& what);

}  // namespace morvane::core
