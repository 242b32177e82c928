// The state of one tool server that outlives a single request: where pages come from, the project
// folder, and the headless browser kept across tool calls.
#pragma once
#include <filesystem>
#include <string>

#include "render/rendering_session.hpp"

namespace morvane::tools {

struct ToolContext {
  // The kept headless browser: not live until the first page tool starts one; ended after every
  // failed tool call and when the server ends.
  render::RenderingSession browser;
  // The project folder: --dir, else the current folder (empty when that can't be read).
  std::filesystem::path dir;
  // The page base address: --url, else --preview, else the private page server's address.
  std::string base;
  // True exactly when `base` came from --url.
  bool explicit_url = false;
};

// Ends the kept headless browser, if one is open (its process ended, its profile folder deleted),
// and leaves the context without one.
void close_browser(ToolContext& ctx);

// Ends the kept browser's process and deletes its profile folder at once, for a call that is being
// abandoned while it may still use the session record (which stays until close_browser).
void end_browser_process(ToolContext& ctx);

}  // namespace morvane::tools
