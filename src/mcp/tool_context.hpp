// The state of one tool server that outlives a single request: where pages come from, the project
// folder, and the headless browser kept across tool calls.
#pragma once
#include <filesystem>
#include <string>

namespace morvane::mcp {

struct ToolContext {
  // The project folder: --dir, else the current folder (empty when that can't be read).
  std::filesystem::path dir;
  // The page base address: --url, else --preview, else the private page server's address.
  std::string base;
  // True exactly when `base` came from --url.
  bool explicit_url = false;
};

// Ends the kept headless browser, if one is open, and leaves the context without one.
void close_browser(ToolContext& ctx);

}  // namespace morvane::mcp
