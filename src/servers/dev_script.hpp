// Finding how a folder's dev server is started: the script of package.json and the package
// manager that runs it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::servers {

struct DevScript {
  std::string manager;            // npm, pnpm, yarn or bun
  std::vector<std::string> args;  // "run" and the script name
  std::string command;            // "<manager> run <script>", as shown to the user
};

// The first of the scripts dev, start and serve present in the folder's package.json, with the
// manager chosen by the lock file present. package.json is read only as a regular file of at
// most 8 MiB, through a link only while it stays inside the folder. Nothing on any failure; then
// `why` (when given) says why in the user's words: "no dev script found in package.json", or why
// package.json can't be read ("couldn't read package.json: it is larger than 8 MiB") or used.
std::optional<DevScript> detect_dev_script(const std::filesystem::path& folder, std::string* why = nullptr);

// The arguments that hand `port` to the script's framework (vite, astro: --port; next, nuxt,
// nuxi: -p), recognised by the first word of the script's command; empty otherwise.
std::vector<std::string> port_arguments(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args, std::uint16_t port);

// The first word of a text split at Unicode white space; empty when there is none.
std::string first_word(std::string_view text);

// The byte position of the first Unicode white-space character or of `also` (when not 0) in a
// UTF-8 text; the text's size when there is none.
std::size_t find_space_or(std::string_view text, char also = 0);

}  // namespace morvane::servers
