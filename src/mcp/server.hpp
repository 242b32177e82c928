// Tool-server mode: the MCP server the agent program talks to over standard input and output.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

namespace morvane::mcp {

// Serves until standard input ends or the process is interrupted. Reads --dir, --preview and
// --url from the argument list (program path first). Throws Error.
boost::asio::awaitable<void> serve_mcp(std::vector<std::string> args);

}  // namespace morvane::mcp
