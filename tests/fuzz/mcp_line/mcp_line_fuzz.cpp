// The tool server's handling of one input line (mcp::handle_line and mcp::runs_alongside), with a
// table of three test tools: "echo" (runs alongside, answers its arguments as text), "fail" and
// "fail_alone" (the second runs alongside; both fail with a cause). Properties, for any line:
// - a line that isn't one JSON value, a value that isn't an object, and an object without "id"
//   get no reply; every other line gets exactly one reply line;
// - the reply is {"jsonrpc":"2.0","id":<the id as sent>, "result"|"error"} in that order, and
//   carries what the method asks for: initialize's version echo, ping's {}, the tool list, the
//   tool's content or its error result ("isError" true), or -32601 "unknown method <method>"
//   (a method over 200 bytes cut at a character's end within them, with its length);
// - a failed call of a tool that may use the browser closes the browser, and nothing else does;
// - a line runs alongside other calls exactly when it is a tools/call request of "echo" or
//   "fail_alone".
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "core/error.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "mcp/jsonrpc.hpp"
#include "tools/content.hpp"
#include "tools/table.hpp"
#include "tools/tool_context.hpp"

using morvane::Json;
namespace json = morvane::json;
namespace tools = morvane::tools;

// The kept browser is never started here: the session's members and the program's tool groups
// are defined only so that the line handling links without the rendering engine and the tools.
namespace morvane::render {
struct RenderingSession::State {};
RenderingSession::RenderingSession() = default;
RenderingSession::~RenderingSession() = default;
}  // namespace morvane::render

namespace {
int g_browser_closes = 0;
}

namespace morvane::tools {
void close_browser(ToolContext&) { ++g_browser_closes; }
void end_browser_process(ToolContext&) {}
void register_page_tools(ToolTable&) {}
void register_design_system_tools(ToolTable&) {}
void register_asset_tools(ToolTable&) {}
void register_generation_tools(ToolTable&) {}
void register_kit_tools(ToolTable&) {}
void register_handoff_tools(ToolTable&) {}
}  // namespace morvane::tools

namespace {

const tools::ToolTable& test_table() {
  static const tools::ToolTable* table = [] {
    auto* t = new tools::ToolTable();
    Json schema = Json::object({{"type", "object"}});
    t->add("echo", "Answers its arguments.", schema,
           [](tools::ToolContext&, const Json& args) -> boost::asio::awaitable<Json> {
             co_return Json::array({tools::text_item(json::compact(args))});
           });
    t->entries.back().independent = true;
    t->add("fail", "Fails.", schema,
           [](tools::ToolContext&, const Json&) -> boost::asio::awaitable<Json> {
             throw morvane::Error("broken", {"the cause"});
             co_return Json();
           });
    t->add("fail_alone", "Fails beside other calls.", schema,
           [](tools::ToolContext&, const Json&) -> boost::asio::awaitable<Json> {
             throw morvane::Error("broken", {"the cause"});
             co_return Json();
           });
    t->entries.back().independent = true;
    return t;
  }();
  return *table;
}

std::optional<std::string> answer(std::string_view line) {
  boost::asio::io_context io;
  tools::ToolContext ctx;
  std::optional<std::string> reply;
  std::exception_ptr error;
  boost::asio::co_spawn(io, morvane::mcp::handle_line(line, ctx, test_table()),
                        [&](std::exception_ptr e, std::optional<std::string> r) {
                          error = e;
                          reply = std::move(r);
                        });
  io.run();
  FUZZ_CHECK(!error, "handle_line threw");
  return reply;
}

Json member_or_null(const Json& v, std::string_view key) {
  const Json* m = json::member(v, key);
  return m != nullptr ? *m : Json();
}

std::string text_or_empty(const Json& v, std::string_view key) {
  return json::text_member(v, key).value_or("");
}

Json tool_result(const Json& params, bool& closes_browser) {
  std::string name = text_or_empty(params, "name");
  Json result = Json::object();
  if (name == "echo") {
    result["content"] = Json::array({tools::text_item(json::compact(member_or_null(params, "arguments")))});
    return result;
  }
  std::string failure = name == "fail" || name == "fail_alone" ? "broken: the cause" : "unknown tool " + name;
  closes_browser = name != "fail_alone";
  result["content"] = Json::array({tools::text_item(failure)});
  result["isError"] = true;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(fuzz::as_text(data, size));
  g_browser_closes = 0;
  std::optional<std::string> reply = answer(line);
  bool alongside = morvane::mcp::runs_alongside(line, test_table());

  auto message = json::parse(line);
  const Json* id = message ? json::member(*message, "id") : nullptr;
  if (id == nullptr) {
    FUZZ_CHECK(!reply, "a line without a request was answered: " + reply.value_or(""));
    FUZZ_CHECK(!alongside, line);
    FUZZ_CHECK(g_browser_closes == 0, line);
    return 0;
  }
  FUZZ_CHECK(reply.has_value(), "a request got no reply: " + line);
  FUZZ_CHECK(reply->find('\n') == std::string::npos, *reply);
  auto parsed = json::parse(*reply);
  FUZZ_CHECK(parsed && parsed->is_object() && parsed->size() == 3, *reply);

  std::string method = text_or_empty(*message, "method");
  Json params = member_or_null(*message, "params");
  Json expected = Json::object();
  expected["jsonrpc"] = "2.0";
  expected["id"] = *id;
  bool closes_browser = false;
  if (method == "initialize") {
    const Json* version = json::member(params, "protocolVersion");
    Json result = Json::object();
    result["protocolVersion"] = version != nullptr && version->is_string() ? *version : Json("2025-06-18");
    result["capabilities"] = Json::object({{"tools", Json::object()}});
    result["serverInfo"] = Json::object({{"name", "morvane"}, {"version", MORVANE_VERSION}});
    expected["result"] = std::move(result);
  } else if (method == "ping") {
    expected["result"] = Json::object();
  } else if (method == "tools/list") {
    expected["result"] = Json::object({{"tools", tools::tool_definitions(test_table())}});
  } else if (method == "tools/call") {
    expected["result"] = tool_result(params, closes_browser);
  } else {
    // The method as sent; one longer than 200 bytes is cut at the last character that ends
    // within them (the method is valid UTF-8: it came out of the JSON reader), and its length said.
    std::string shown = method;
    if (method.size() > 200) {
      std::size_t cut = 200;
      while (cut > 0 && (static_cast<unsigned char>(method[cut]) & 0xC0) == 0x80) --cut;
      shown = method.substr(0, cut) + "\u2026 (" + std::to_string(method.size()) + " bytes)";
    }
    expected["error"] = Json::object({{"code", -32601}, {"message", "unknown method " + shown}});
  }
  // Compared as text: member order is part of the reply.
  FUZZ_CHECK(*reply == json::compact(expected), *reply + "\nexpected " + json::compact(expected));
  FUZZ_CHECK(g_browser_closes == (closes_browser ? 1 : 0), line);
  std::string tool = text_or_empty(params, "name");
  FUZZ_CHECK(alongside == (method == "tools/call" && (tool == "echo" || tool == "fail_alone")), line);
  return 0;
}
