// The parts of a browser launch that tests look at.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::render {

// The browser's command line: the executable, the arguments in their order, "about:blank" last.
// `as_root` adds --no-sandbox, without which Chromium refuses to run as root.
std::vector<std::string> browser_arguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& profile_dir, bool as_root);

// A new private profile folder in the system's temporary folder (mkdtemp, mode 0700), named
// "morvane-chrome-{nanoseconds since 1970}-{random}". Throws Error.
std::filesystem::path make_profile_dir();

}  // namespace morvane::render
