// What a RenderingSession owns (inside the rendering engine only).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "net/websocket_client.hpp"
#include "render/rendering_session.hpp"

namespace morvane::render {

struct RenderingSession::State {
  // Ends the browser: kills its process group and reaps it (bounded). Empty when the session
  // owns no browser. Released first.
  std::function<void()> end_browser;
  pid_t pid = 0;
  // The temporary profile folder, deleted second (empty: none).
  std::filesystem::path profile_dir;
  // The DevTools page connection, closed last.
  std::unique_ptr<net::WebSocketClient> connection;
  std::uint64_t next_id = 1;
};

// Kills and reaps the browser, deletes the profile folder and closes the connection, in that
// order; every failure is ignored. Leaves the state empty.
void release_session_state(RenderingSession::State& state) noexcept;

}  // namespace morvane::render
