#include "mcp/jsonrpc.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "tools/content.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

namespace morvane::mcp {

namespace {

using json::member;

Json initialize_result(const Json& params) {
  Json result = Json::object();
  const Json* version = member(params, "protocolVersion");
  result["protocolVersion"] =
      version != nullptr && version->is_string() ? *version : Json("2025-06-18");
  result["capabilities"] = Json::object({{"tools", Json::object()}});
  Json info = Json::object();
  info["name"] = "morvane";
  info["version"] = MORVANE_VERSION;
  result["serverInfo"] = std::move(info);
  return result;
}

// The last member named `key` of an object read with its repeats, or null.
const Json* last_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) found = &*it;
  }
  return found;
}

// The call's arguments as the line writes them, repeated keys kept: the same member the
// one-member-per-key reading took (the last `params`, its last `arguments`).
Json arguments_keeping_repeats(std::string_view line) {
  auto message = json::parse_keeping_repeats(line);
  const Json* params = message ? last_member(*message, "params") : nullptr;
  const Json* args = params != nullptr ? last_member(*params, "arguments") : nullptr;
  return args != nullptr ? *args : Json();
}

boost::asio::awaitable<Json> tools_call_result(std::string_view line, const Json& params,
                                               tools::ToolContext& ctx,
                                               const tools::ToolTable& table) {
  const Json* name = member(params, "name");
  std::string tool = name != nullptr && name->is_string() ? name->get<std::string>() : "";
  const tools::ToolEntry* entry = tools::find_tool(table, tool);
  const Json* args = member(params, "arguments");
  Json arguments = entry != nullptr && entry->reads_repeated_keys ? arguments_keeping_repeats(line)
                   : args != nullptr                              ? *args
                                                                  : Json();
  bool independent = entry != nullptr && entry->independent;
  std::string failure;
  try {
    auto calling = tools::call_tool(table, std::move(tool), std::move(arguments), ctx);
    Json content = co_await std::move(calling);
    tools::check_text_sizes(content);
    Json result = Json::object();
    result["content"] = tools::bounded_content(std::move(content));
    co_return result;
  } catch (...) {
    failure = error_text(std::current_exception());
  }
  // After any failed call that may have used the browser, the next page tool starts a fresh one.
  // A tool that never touches it leaves it to the calls that may be using it right now.
  if (!independent) tools::close_browser(ctx);
  Json result = Json::object();
  result["content"] = Json::array({tools::text_item(tools::capped_error_text(std::move(failure)))});
  result["isError"] = true;
  co_return result;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> handle_line(std::string_view line,
                                                               tools::ToolContext& ctx,
                                                               const tools::ToolTable& table) {
  auto message = json::parse(line);
  if (!message) co_return std::nullopt;
  const Json* id_member = member(*message, "id");
  if (id_member == nullptr) co_return std::nullopt;  // a notification: never answered
  Json id = *id_member;
  const Json* method_member = member(*message, "method");
  std::string method =
      method_member != nullptr && method_member->is_string() ? method_member->get<std::string>()
                                                             : "";
  const Json* params_member = member(*message, "params");
  Json params = params_member != nullptr ? *params_member : Json();

  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  if (method == "initialize") {
    reply["result"] = initialize_result(params);
  } else if (method == "ping") {
    reply["result"] = Json::object();
  } else if (method == "tools/list") {
    reply["result"] = Json::object({{"tools", tools::tool_definitions(table)}});
  } else if (method == "tools/call") {
    auto calling = tools_call_result(line, params, ctx, table);
    reply["result"] = co_await std::move(calling);
  } else {
    Json error = Json::object();
    error["code"] = -32601;
    // The method as the client sent it, unless it is too long to repeat in a line.
    constexpr std::size_t kMaxMethodEcho = 200;
    std::string shown(text::utf8_prefix(method, kMaxMethodEcho));
    if (shown.size() < method.size()) shown += "\u2026 (" + std::to_string(method.size()) + " bytes)";
    error["message"] = "unknown method " + shown;
    reply["error"] = std::move(error);
  }
  co_return json::compact(reply);
}

bool runs_alongside(std::string_view line, const tools::ToolTable& table) {
  auto message = json::parse(line);
  if (!message || member(*message, "id") == nullptr) return false;
  const Json* method = member(*message, "method");
  if (method == nullptr || *method != "tools/call") return false;
  const Json* params = member(*message, "params");
  const Json* name = params != nullptr ? member(*params, "name") : nullptr;
  if (name == nullptr || !name->is_string()) return false;
  const tools::ToolEntry* entry = tools::find_tool(table, name->get<std::string>());
  return entry != nullptr && entry->independent;
}

bool runs_alongside(std::string_view line) { return runs_alongside(line, tools::tool_table()); }

bool is_tool_call(std::string_view line) {
  // Without the method's name in plain text, or an escape that could spell it, it can't be one:
  // most lines are told apart without being parsed.
  if (line.find("tools/call") == std::string_view::npos &&
      line.find('\\') == std::string_view::npos) {
    return false;
  }
  auto message = json::parse(line);
  if (!message || member(*message, "id") == nullptr) return false;
  const Json* method = member(*message, "method");
  return method != nullptr && *method == "tools/call";
}

boost::asio::awaitable<std::optional<std::string>> handle_line(std::string_view line,
                                                               tools::ToolContext& ctx) {
  auto handling = handle_line(line, ctx, tools::tool_table());
  co_return co_await std::move(handling);
}

}  // namespace morvane::mcp
