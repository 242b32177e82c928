// The tool table. Each tool group (the file that holds the tools' bodies) adds its tools, each
// with its name, description, argument schema and handler, through a register_*_tools function
// listed in table.cpp. Only tools whose bodies are built are in the table, so the agent never
// plans with a tool that can only fail.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace morvane::tools {

struct ToolContext;

// Reads its own arguments (any JSON value; null when absent) and answers the list of content
// items; fails by throwing Error.
using ToolHandler = std::function<boost::asio::awaitable<Json>(ToolContext& ctx, const Json& args)>;

struct ToolEntry {
  std::string name;
  std::string description;
  Json input_schema;
  ToolHandler handler;
  // Runs alongside other calls: never touches the kept browser (the tool server runs the other
  // tools one at a time, and ends the kept browser only after one of those fails).
  bool independent = false;
  // Reads its arguments as the line writes them: an object's repeated key stays a second member,
  // so the tool can refuse the repeat. Every other tool sees one member per key, the last.
  bool reads_repeated_keys = false;
};

struct ToolTable {
  std::vector<ToolEntry> entries;
  void add(std::string name, std::string description, Json input_schema, ToolHandler handler) {
    entries.push_back(
        {std::move(name), std::move(description), std::move(input_schema), std::move(handler)});
  }
};

// What `tools/list` offers: {name, description, inputSchema} of every tool, in table order (for
// the program's table, the catalogue's fixed order).
Json tool_definitions(const ToolTable& table);

// The entry named `name`, or null.
const ToolEntry* find_tool(const ToolTable& table, std::string_view name);

// Runs the tool `name` with `arguments`. Returns its content items; throws Error ("unknown tool
// <name>", or the tool's error unchanged).
boost::asio::awaitable<Json> call_tool(const ToolTable& table, std::string name, Json arguments,
                                       ToolContext& ctx);

// The program's tools, every group registered, in the catalogue's fixed order whatever the order
// of the groups; built at first use.
const ToolTable& tool_table();

// Tool groups.
void register_page_tools(ToolTable& table);
void register_design_system_tools(ToolTable& table);
void register_asset_tools(ToolTable& table);
void register_generation_tools(ToolTable& table);
void register_kit_tools(ToolTable& table);
void register_handoff_tools(ToolTable& table);

}  // namespace morvane::tools
