// Private to the update area: the pieces the check and the installation are made of.
#pragma once
#include <filesystem>
#include <string>

#include "update/update.hpp"

namespace morvane::update::detail {

// The platform name of this build's entry in the manifest.
inline constexpr const char* kPlatform = "linux-x86_64";

// Reads the manifest body: {version, notes?, pub_date?, url, signature}, or those two under
// platforms.<platform>. Throws Error naming what is missing or wrong.
Update read_manifest(const std::string& body);

// Throws Error "the update public key is not a minisign public key" unless the text is one.
void check_public_key(const std::string& text);

// Starts the program at `executable` again with this process's own arguments; never returns.
[[noreturn]] void restart(const std::filesystem::path& executable);

}  // namespace morvane::update::detail
