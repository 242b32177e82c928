/*
 * Turns a command's JSON arguments into typed values, or throws an Error naming the key at fault.
 * The readers look their key up through member, which gives a shared null for an absent one:
 * optional readers test for null first, while required ones let their type check refuse it. A bad
 * value throws at once, so a command that reads its arguments before acting changes nothing on bad
 * input. read_project_arg goes a step further and looks the id up in the registry.
 */
#include "commands/args.hpp"

#include "app_state/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "pages/edits.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::commands {

namespace {

// Needs static lifetime, because member returns a reference to it.
const Json kNull;

// The value under the key, or null (missing keys and non-object argument values read as null).
const Json& member(const Json& args, std::string_view key) {
  if (!args.is_object()) return kNull;
  auto it = args.find(key);
  // Both branches are const lvalues, so nothing is copied; the result points into args and is
  // valid only as long as args is.
  return it == args.end() ? kNull : *it;
}

// Being noreturn lets the readers below end in a call to it without a return value.
[[noreturn]] void fail(std::string_view key, std::string cause) {
  throw Error("missing or invalid argument `" + std::string(key) + "`", {std::move(cause)});
}

std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + json::describe(v) + ", expected " + std::string(expected);
}

std::uint64_t number(const Json& v, std::string_view key, std::string_view expected) {
  // The JSON parser stores 5 as unsigned and -5 as signed, so parsed indexes and ids leave here.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A value built in code rather than parsed may hold a non-negative number as signed.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  // Only negative integers get this far: -5 is reported as an invalid value, whereas 2.5, "5" or
  // null is reported as an invalid type. 5.0 is a float and is refused too.
  if (v.is_number_integer()) {
    fail(key, "invalid value: " + json::describe(v) + ", expected " +
                  std::string(expected));
  }
  fail(key, mismatch(v, expected));
}

std::vector<std::string> text_list(const Json& v, std::string_view key) {
  if (!v.is_array()) fail(key, mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& el : v) {
    // One wrong element refuses the whole list; the error describes that element but not its
    // position. An empty array is fine and gives an empty list.
    if (!el.is_string()) fail(key, mismatch(el, "a string"));
    out.push_back(el.get<std::string>());
  }
  return out;
}

}  // namespace

std::string read_text_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (!v.is_string()) fail(key, mismatch(v, "a string"));
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) fail(key, mismatch(v, "a string"));
  return v.get<std::string>();
}

bool read_flag_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (!v.is_boolean()) fail(key, mismatch(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> read_optional_flag_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  // Keeps "not given" apart from an explicit false; arg_opt_bool merges the two.
  if (v.is_null()) return std::nullopt;
  if (!v.is_boolean()) fail(key, mismatch(v, "a boolean"));
  return v.get<bool>();
}

std::optional<std::uint64_t> read_optional_number_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (v.is_null()) return std::nullopt;
  return number(v, key, "u64");
}

std::uint64_t read_index_arg(const Json& args, std::string_view key) {
  // Differs from read_comment_id_arg only in the expected type named in the error; neither checks
  // an upper bound against a list.
  return number(member(args, key), key, "usize");
}

std::uint64_t read_comment_id_arg(const Json& args, std::string_view key) {
  return number(member(args, key), key, "u64");
}

Json read_object_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (!v.is_object()) fail(key, mismatch(v, "a map"));
  return v;
}

std::vector<std::string> read_text_list_arg(const Json& args, std::string_view key) {
  return text_list(member(args, key), key);
}

std::optional<std::vector<std::string>> read_optional_text_list_arg(const Json& args,
                                                                    std::string_view key) {
  const Json& v = member(args, key);
  if (v.is_null()) return std::nullopt;
  return text_list(v, key);
}

std::vector<pages::Edit> read_edits_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (!v.is_array()) fail(key, mismatch(v, "a sequence"));
  std::vector<pages::Edit> out;
  out.reserve(v.size());
  for (const auto& el : v) {
    // The edit reader's error doesn't know the argument's name, so it is caught and thrown again
    // under the key. The first bad edit ends the read and no partial list is returned.
    try {
      out.push_back(pages::edit_from_json(el));
    } catch (const Error& e) {
      fail(key, e.message());
    }
  }
  return out;
}

std::filesystem::path read_path_arg(const Json& args, std::string_view key) {
  const Json& v = member(args, key);
  if (!v.is_string()) fail(key, mismatch(v, "path string"));
  const std::string& text = v.get_ref<const std::string&>();
  // The system cuts a path at a NUL, so the path used would not be the one given.
  if (text.find('\0') != std::string::npos) fail(key, "a path can't hold a NUL character");
  return std::filesystem::path(text);
}

Json read_json_arg(const Json& args, std::string_view key) { return member(args, key); }

std::optional<projects::Kind> read_kind_arg(const Json& args, std::string_view key) {
  // Null is taken out before kind_from_value sees it, so a missing kind is no error but an
  // unreadable one is.
  const Json& v = member(args, key);
  if (v.is_null()) return std::nullopt;
  try {
    return projects::kind_from_value(v);
  } catch (const Error& e) {
    fail(key, e.message());
  }
}

projects::Project read_project_arg(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  // A state without a registry gives the same "unknown project" error as an id that isn't
  // registered.
  auto found = state.projects ? state.projects->find_project(id) : std::nullopt;
  if (!found) throw Error("unknown project " + id);
  return std::move(*found);
}

}  // namespace morvane::commands
