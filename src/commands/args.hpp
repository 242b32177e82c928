// Argument readers of the commands. Each takes the argument value and one key; a key is looked up
// only in an object, and a missing key reads like null. A value of the wrong JSON type fails with
// "missing or invalid argument `<key>`" whose one cause describes the mismatch ("invalid type:
// integer `5`, expected a string"). No reader converts between JSON types or trims text.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::app_state {
struct AppState;
}
namespace morvane::projects {
struct Project;
enum class Kind;
}  // namespace morvane::projects
namespace morvane::pages {
struct Edit;
}

namespace morvane::commands {

std::string read_text_arg(const Json& args, std::string_view key);
std::optional<std::string> read_optional_text_arg(const Json& args, std::string_view key);
bool read_flag_arg(const Json& args, std::string_view key);
std::optional<bool> read_optional_flag_arg(const Json& args, std::string_view key);
std::optional<std::uint64_t> read_optional_number_arg(const Json& args, std::string_view key);
std::uint64_t read_index_arg(const Json& args, std::string_view key);
std::uint64_t read_comment_id_arg(const Json& args, std::string_view key);
// The object, keys in their order.
Json read_object_arg(const Json& args, std::string_view key);
std::vector<std::string> read_text_list_arg(const Json& args, std::string_view key);
std::optional<std::vector<std::string>> read_optional_text_list_arg(const Json& args,
                                                                    std::string_view key);
// An array of Edit-mode edits, in order; an element that doesn't read gives the edit reader's
// message as the cause ("missing field `selector`").
std::vector<pages::Edit> read_edits_arg(const Json& args, std::string_view key = "edits");
std::filesystem::path read_path_arg(const Json& args, std::string_view key);
// Any JSON value; null when missing. Never fails.
Json read_json_arg(const Json& args, std::string_view key);
// A project kind in either JSON form; the kind reader's message is the cause.
std::optional<projects::Kind> read_kind_arg(const Json& args, std::string_view key);
// Reads `id` as text and answers a copy of the registered project; "unknown project <id>".
projects::Project read_project_arg(app_state::AppState& state, const Json& args);

// Shorter names used by the account commands.
inline std::string arg_text(const Json& args, std::string_view key) { return read_text_arg(args, key); }
inline Json arg_value(const Json& args, std::string_view key) { return read_json_arg(args, key); }
inline std::optional<std::string> arg_opt_text(const Json& args, std::string_view key) {
  return read_optional_text_arg(args, key);
}
// Absent or null reads as false.
inline bool arg_opt_bool(const Json& args, std::string_view key) {
  return read_optional_flag_arg(args, key).value_or(false);
}

}  // namespace morvane::commands
