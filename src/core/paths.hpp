// The program's folders on Linux (XDG base directories).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::paths {

namespace fs = std::filesystem;

// The path as UTF-8 text, for prompts and messages (bytes that aren't UTF-8 become U+FFFD).
std::string path_text(const fs::path& p);

// The user's home folder ($HOME, else the password database), or nothing.
std::optional<fs::path> home_dir();
// Application data: $XDG_DATA_HOME/morvane, default ~/.local/share/morvane. Not created here.
std::optional<fs::path> app_data_dir();
// Local data (the private browser): $XDG_CACHE_HOME/morvane, default ~/.cache/morvane.
std::optional<fs::path> local_data_dir();
// The folder for new projects: ~/Morvane.
std::optional<fs::path> projects_dir();
// Downloads: the XDG download folder (user-dirs.dirs), else ~/Downloads.
std::optional<fs::path> downloads_dir();
// The running program's own executable (/proc/self/exe); empty, with `ec` set, when unknown.
fs::path own_executable(std::error_code& ec);

}  // namespace morvane::paths
