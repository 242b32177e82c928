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

void release_session_state(RenderingSession::State& state) noexcept;

// Releasing the record (also when a launch fails or its job is dropped halfway) ends what it
// holds.
struct RenderingSession::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release_session_state(*this); }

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

// release_session_state kills and reaps the browser, deletes the profile folder and closes the
// connection, in that order; every failure is ignored. It leaves the state empty.

}  // namespace morvane::render
