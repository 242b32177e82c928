#include "tools/table.hpp"

#include "core/error.hpp"

namespace morvane::tools {

Json tool_definitions(const ToolTable& table) {
  Json listed = Json::array();
  for (const ToolEntry& e : table.entries) {
    Json entry = Json::object();
    entry["name"] = e.name;
    entry["description"] = e.description;
    entry["inputSchema"] = e.input_schema;
    listed.push_back(std::move(entry));
  }
  return listed;
}

boost::asio::awaitable<Json> call_tool(const ToolTable& table, std::string name, Json arguments,
                                       ToolContext& ctx) {
  for (const ToolEntry& e : table.entries) {
    if (e.name != name) continue;
    auto running = e.handler(ctx, arguments);
    co_return co_await std::move(running);
  }
  throw Error("unknown tool " + name);
}

const ToolTable& tool_table() {
  static const ToolTable* table = [] {
    auto* out = new ToolTable();
    register_page_tools(*out);
    register_asset_tools(*out);
    return out;
  }();
  return *table;
}

}  // namespace morvane::tools
