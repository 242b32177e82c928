#include "commands/args.hpp"

#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::commands {

namespace {

const Json* member(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

std::string type_desc(const Json* v) {
  if (v == nullptr || v->is_null()) return "null";
  if (v->is_boolean()) return std::string("boolean `") + (v->get<bool>() ? "true" : "false") + "`";
  if (v->is_number_integer()) return "integer `" + v->dump() + "`";
  if (v->is_number()) return "floating point `" + v->dump() + "`";
  if (v->is_string()) return "string " + v->dump();
  if (v->is_array()) return "a sequence";
  return "a map";
}

[[noreturn]] void invalid(std::string_view name, const Json* v, std::string_view expected) {
  std::string cause = v == nullptr ? "missing field `" + std::string(name) + "`"
                                   : "invalid type: " + type_desc(v) + ", expected " +
                                         std::string(expected);
  throw Error("missing or invalid argument `" + std::string(name) + "`", {cause});
}

}  // namespace

std::string arg_text(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  if (v == nullptr || !v->is_string()) invalid(name, v, "a string");
  return v->get<std::string>();
}

std::optional<std::string> arg_opt_text(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid(name, v, "a string");
  return v->get<std::string>();
}

bool arg_opt_bool(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_boolean()) invalid(name, v, "a boolean");
  return v->get<bool>();
}

Json arg_value(const Json& args, std::string_view name) {
  const Json* v = member(args, name);
  return v == nullptr ? Json() : *v;
}

}  // namespace morvane::commands
