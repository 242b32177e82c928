// The private headless browser as the rest of the program uses it.
//
// A job that needs a browser (an export, a thumbnail batch, an automatic check, the tool server's
// page tools) launches its own RenderingSession, drives the one page of that browser strictly one
// operation after another, and lets the session go: ending it kills the browser's whole process
// group, reaps it, deletes the temporary profile folder and drops the DevTools connection, on
// every way out (normal end, error, exception, cancelled task). Sessions are never shared between
// jobs; only the installed engine outlives them.
//
//   auto session = co_await render::launch_renderer();
//   co_await render::open_page(session, url, 1440, 900, 1.0);
//   Json n = co_await render::evaluate(session, "document.images.length");
//   std::string png = co_await render::capture_screenshot(session, {{"format", "png"}});
//   // session ends here (or call render::close_browser(session) to end it early)
//
// Every operation throws morvane::Error. Operations on one session must not overlap (await each
// before starting the next); different sessions are independent and may run at the same time.
#pragma once
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::net {
class WebSocketClient;
}

namespace morvane::render {

class RenderingSession;
void close_browser(RenderingSession& session) noexcept;
void end_browser_process(RenderingSession& session) noexcept;

// How long one DevTools command may wait for its reply unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kDefaultCommandTimeout{60000};

class RenderingSession {
 public:
  // A session that owns nothing (not live).
  RenderingSession();
  RenderingSession(RenderingSession&& other) noexcept;
  RenderingSession& operator=(RenderingSession&& other) noexcept;
  RenderingSession(const RenderingSession&) = delete;
  RenderingSession& operator=(const RenderingSession&) = delete;
  // Ends the session as close_browser does.
  ~RenderingSession();

  // True until the session has been ended (or moved from).
  bool live() const;
  // The browser's process id (its process group has the same id); 0 when no process is owned.
  pid_t browser_pid() const;
  // The temporary profile folder (empty when none is owned).
  const std::filesystem::path& profile_dir() const;
  // The id the next DevTools command will carry; 1 for a new session.
  std::uint64_t next_id() const;

  // A session on an existing DevTools page connection that owns no browser process and no
  // profile folder (for tests that speak to a stand-in browser).
  static RenderingSession attach(std::unique_ptr<net::WebSocketClient> connection);

  // What the session owns; defined inside the rendering engine only.
  struct State;
  explicit RenderingSession(std::unique_ptr<State> state);
  State& state();

 private:
  friend void close_browser(RenderingSession& session) noexcept;
  friend void end_browser_process(RenderingSession& session) noexcept;
  std::unique_ptr<State> state_;
};

// Makes sure the engine is installed (installing it on first need), starts a fresh headless
// browser with its own temporary profile folder and connects to its page. Every failure after
// the browser was started kills it and deletes the folder before the error is thrown. Errors:
// the installation's, "Chrome didn't start" (with the reason as cause, such as the browser's
// exit status), the WebSocket client's.
boost::asio::awaitable<RenderingSession> launch_renderer();

// The same, with the session's page under the caller's frame control: the page draws a frame only
// when the caller asks for one (HeadlessExperimental.beginFrame, which can also capture it), so
// requestAnimationFrame callbacks run only then. For a caller that steps a page frame by frame.
boost::asio::awaitable<RenderingSession> launch_renderer_with_frame_control();

// Ends the session: kills the browser's process group, waits (bounded) for it to exit, deletes
// the profile folder, closes the DevTools connection. Never fails; the session is no longer live
// afterwards. Ending a session that already ended does nothing.
void close_browser(RenderingSession& session) noexcept;

// Ends the session's browser (its process group killed and reaped, bounded) and deletes its
// profile folder, but keeps the session record and its DevTools connection, so that an operation
// still waiting on the session may be running meanwhile: it fails as Chrome's end makes it fail
// ("Chrome closed the connection", ...). For a task that must abandon a running operation. The
// session stays live until close_browser ends it. Never fails.
void end_browser_process(RenderingSession& session) noexcept;

// Ends the session as close_browser does, with the bounded wait for the browser's exit and the
// deletion of its profile folder done on the blocking pool instead of the caller's thread. The
// session is no longer live once this is called; if the caller is dropped while it waits, the
// teardown still completes.
boost::asio::awaitable<void> close_browser_in_pool(RenderingSession& session);

// ---- the DevTools command channel ----

// Sends one DevTools command and waits for the reply with the same id: its "result" member
// (null when it has none). Events and replies to other (abandoned) ids are skipped. Throws Error:
// "{method}: {message as JSON}" when the browser answers with an error, "Chrome closed the
// connection" when the connection ends first, "{method}: Chrome didn't answer within {n} s"
// when the time limit passes (the session stays usable), the JSON reader's error for a frame
// that is not JSON, the WebSocket client's error when sending or reading fails.
boost::asio::awaitable<Json> cdp_call(RenderingSession& session, std::string method, Json params,
                                      std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// Runs a script in the page (promises are awaited, values returned as JSON): the script's value,
// null for undefined. A script that throws, or whose promise rejects, fails with
// "the page script failed" and the page's error text as cause.
boost::asio::awaitable<Json> evaluate(RenderingSession& session, std::string script,
                                      std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// ---- page operations ----

// Sets the page's viewport in CSS pixels and its device scale factor (not a mobile device).
boost::asio::awaitable<void> set_viewport(RenderingSession& session, std::uint32_t width,
                                          std::uint32_t height, double device_scale_factor);

// Sets the viewport, navigates to `url`, waits until the document at that address is complete
// (the addresses compared without their fragment, which a page may change itself; at most 200
// checks, 50 ms apart; a page that never gets there is not an error), waits for its fonts and
// then 400 ms more.
boost::asio::awaitable<void> open_page(RenderingSession& session, std::string url,
                                       std::uint32_t width, std::uint32_t height,
                                       double device_scale_factor);

// open_page, except that a navigation the browser itself reports as failed (no connection, a
// host that doesn't resolve, ...) fails with "couldn't open {url}" and the browser's error text
// as cause, instead of going on with the browser's error page. Without `settle` the opening ends
// once the document is complete, without the wait for fonts and the 400 ms after it (for a
// caller that only reads the document and loads it again before drawing it).
boost::asio::awaitable<void> open_page_strict(RenderingSession& session, std::string url,
                                              std::uint32_t width, std::uint32_t height,
                                              double device_scale_factor, bool settle = true);

// open_page_strict that says instead of throwing when the browser itself reported the navigation
// as failed: its error text ("net::ERR_CONNECTION_REFUSED"), nothing once the page is ready. The
// browser answered, so a caller knows it is neither gone nor stuck. Other failures still throw.
boost::asio::awaitable<std::optional<std::string>> open_page_or_refusal(RenderingSession& session,
                                                                        std::string url,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height,
                                                                        double device_scale_factor);

// Page.captureScreenshot with the caller's parameters as given ("format" "png" or "jpeg",
// "quality", "clip", "captureBeyondViewport", ...): the decoded image file. A reply without
// image data gives no bytes; image data that is not strict Base64 fails.
boost::asio::awaitable<std::string> capture_screenshot(
    RenderingSession& session, Json params,
    std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// The page's whole content size in CSS pixels (Page.getLayoutMetrics, "cssContentSize"), as a
// "clip" object {x, y, width, height, scale 1} for a full-page capture.
boost::asio::awaitable<Json> full_page_clip(RenderingSession& session);

// Page.printToPDF with the caller's parameters as given: the decoded PDF file.
boost::asio::awaitable<std::string> print_to_pdf(
    RenderingSession& session, Json params,
    std::chrono::milliseconds timeout = kDefaultCommandTimeout);

}  // namespace morvane::render
