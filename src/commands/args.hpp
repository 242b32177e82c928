// Argument readers of the command handlers. A required text that is missing, null or not a
// string, and an optional one that is present but neither null nor a string, fail with
// "missing or invalid argument `<name>`" whose cause is the decoder's description.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::commands {

std::string arg_text(const Json& args, std::string_view name);
std::optional<std::string> arg_opt_text(const Json& args, std::string_view name);
// Optional boolean: absent or null gives false.
bool arg_opt_bool(const Json& args, std::string_view name);
// Any JSON value, null when absent.
Json arg_value(const Json& args, std::string_view name);

}  // namespace morvane::commands
