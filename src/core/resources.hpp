// Built-in plain texts compiled into the program from the resources/ folder (page scripts,
// prompts, guides, templates), found by their path relative to that folder.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

namespace morvane::resources {

// The text of the built-in file, e.g. find("page-bridge.js"); nothing when there is none.
std::optional<std::string_view> find(std::string_view name);
// Every built-in file's name, sorted.
std::vector<std::string_view> names();

}  // namespace morvane::resources
