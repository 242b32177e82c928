// Private to the projects area: the kind names, shared by the record's writer and its strict
// reader (project_reader.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "projects/project.hpp"

namespace morvane::projects::detail {

// The kind with this exact name ("design", "folder", "system", "voice"), or nothing.
std::optional<Kind> kind_from_name(std::string_view name);

// "unknown variant `x`, expected one of `design`, `folder`, `system`, `voice`".
std::string unknown_variant(std::string_view name);

}  // namespace morvane::projects::detail
