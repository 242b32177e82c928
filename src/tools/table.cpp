/*
 * Builds the program's tool table on first use, and lists, finds and runs the tools of a table.
 * Registration fills the table group by group, then one sort fixes the order that the listing
 * follows. Lookup and call both take the first entry with the name.
 */
#include "tools/table.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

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

// The pointer goes into the table's vector, so adding a tool afterwards can leave it dangling.
const ToolEntry* find_tool(const ToolTable& table, std::string_view name) {
  for (const ToolEntry& e : table.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// The name and arguments are taken by value: the coroutine keeps its own copies while suspended,
// and the handler only gets a reference to the arguments.
boost::asio::awaitable<Json> call_tool(const ToolTable& table, std::string name, Json arguments,
                                       ToolContext& ctx) {
  for (const ToolEntry& e : table.entries) {
    if (e.name != name) continue;
    auto running = e.handler(ctx, arguments);
    co_return co_await std::move(running);
  }
  throw Error("unknown tool " + name);
}

namespace {

// The catalogue's fixed order, whichever group registers a tool first.
constexpr std::string_view kCatalogueOrder[] = {
    "screenshot",   "inspect",      "check",          "copy_starter",      "generate_design_system",
    "voice_preset", "search_photos", "search_icons",  "search_fonts",      "generate_image",
    "edit_image",   "generate_video", "search_animations", "brand_from_domain", "open_pull_request"};

// A name outside the list gets 15, one past the last index, and so sorts after the listed tools.
std::size_t catalogue_position(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kCatalogueOrder); ++i) {
    if (kCatalogueOrder[i] == name) return i;
  }
  return std::size(kCatalogueOrder);
}

}  // namespace

const ToolTable& tool_table() {
  // Never deleted, so references to the table stay valid until the program exits.
  static const ToolTable* table = [] {
    auto* out = new ToolTable();
    register_page_tools(*out);
    register_design_system_tools(*out);
    register_asset_tools(*out);
    register_generation_tools(*out);
    register_kit_tools(*out);
    register_handoff_tools(*out);
    std::stable_sort(out->entries.begin(), out->entries.end(), [](const ToolEntry& a, const ToolEntry& b) {
      return catalogue_position(a.name) < catalogue_position(b.name);
    });
    return out;
  }();
  return *table;
}

}  // namespace morvane::tools
