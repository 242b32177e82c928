// What a RenderingSession owns (inside the rendering engine only).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/websocket_client.hpp"
#include "render/page_script.hpp"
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
  // Takes the browser off the launcher's list of live ones once its folder is gone (empty: not
  // on it).
  std::function<void()> forget_browser;
  // The DevTools page connection, closed last.
  std::unique_ptr<net::WebSocketClient> connection;
  std::uint64_t next_id = 1;

  // Whether Page.enable has been sent on this session.
  bool page_enabled = false;
  // The events kept for take_events (keep_events), and how many a full list turned away.
  std::vector<std::string> kept_methods;
  std::size_t event_cap = 1000;
  std::vector<DevToolsEvent> events;
  std::size_t dropped = 0;
  // The page events collected for take_page_events (watch_page_events), with the address of
  // each request seen so far, by request id, to name a failed one.
  bool watching_page = false;
  std::vector<PageEvent> page_events;
  std::unordered_map<std::string, std::string> request_urls;
  // The page's dialogs dismissed so far, for take_dismissed_dialogs.
  std::vector<PageDialog> dialogs;
  // The requests the page has started and not yet finished (request id and address, in the
  // order started), followed while watching_loads (watch_loads); and what was still loading when
  // the last opening's wait for the document ended, which that opening stopped.
  bool watching_loads = false;
  std::vector<std::pair<std::string, std::string>> loads;
  std::vector<std::string> left_out;
};

// Whether a message from the browser is the event of a page dialog opening.
bool is_dialog_opening(const Json& message);
// Dismisses the dialog that event announces (Page.handleJavaScriptDialog, whose reply is not
// awaited: the page answers the command it waits on once the dialog is gone) and notes it for
// take_dismissed_dialogs. A failed send is not reported: the connection's end shows in the read.
boost::asio::awaitable<void> dismiss_dialog(RenderingSession::State& state, const Json& message);

// Looks at a message from the browser that is not the awaited reply: an event the session keeps
// goes to its lists; anything else is dropped.
void note_browser_message(RenderingSession::State& state, Json& message);

// The page's own words for a script that threw or a promise that rejected, from the browser's
// "exceptionDetails": the first line of the exception's description, else its value, else the
// details' text.
std::string exception_text(const Json& details);

// release_session_state kills and reaps the browser, deletes the profile folder and closes the
// connection, in that order; every failure is ignored. It leaves the state empty.

}  // namespace morvane::render
