// One request of the tool server: a line in, at most one reply line out.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::tools {
struct ToolContext;
struct ToolTable;
}

namespace morvane::mcp {

// Answers one input line (without its line break) with the tools of `table`. Lines that aren't
// JSON and messages without an "id" get no reply. A failed tool call closes the kept browser and
// is answered as an error result. Returns the compact reply text without a line break.
boost::asio::awaitable<std::optional<std::string>> handle_line(std::string_view line,
                                                               tools::ToolContext& ctx,
                                                               const tools::ToolTable& table);
// Whether the line is a tools/call of a tool that runs alongside other calls (it never touches
// the kept browser); anything else is run one at a time.
bool runs_alongside(std::string_view line, const tools::ToolTable& table);
bool runs_alongside(std::string_view line);

// Whether the line is a tools/call request (one with an "id"), the only request that takes time
// or touches the tool context. Every other line is answered without waiting on anything.
bool is_tool_call(std::string_view line);

// The same with the program's tool table.
boost::asio::awaitable<std::optional<std::string>> handle_line(std::string_view line,
                                                               tools::ToolContext& ctx);

}  // namespace morvane::mcp
