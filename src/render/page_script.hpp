// What the page jobs (the design check, the automatic review, export) need of a rendering session
// beyond commands and captures: a script's failure reported as data, the page's measured size,
// scripts that run before every new document, and the DevTools events the page sends meanwhile
// (console messages, uncaught exceptions, failed requests).
//
//   co_await render::add_script_on_new_document(session, collector);
//   co_await render::watch_page_events(session);
//   co_await render::open_page(session, url, 1440, 900, 1.0);
//   render::ScriptOutcome out = co_await render::evaluate_outcome(session, script);
//   if (out.error) ...  // the page's own error text
//   for (const auto& e : render::take_page_events(session)) ...
//
// Like every session operation these throw morvane::Error for what is not the page's doing (the
// DevTools channel's errors and time limits); a page script's own failure is never thrown here.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "render/rendering_session.hpp"

namespace morvane::render {

// ---- scripts whose failure is data ----

struct ScriptOutcome {
  // The script's value by JSON (null for undefined, and when it failed).
  Json value;
  // The page's error text when the script threw or its promise rejected, such as
  // "TypeError: x is not a function" (the first line of the exception's description).
  std::optional<std::string> error;
};

// Runs a script in the page as evaluate does (promises awaited, values returned by JSON), but a
// script that throws, or whose promise rejects, gives its error text in the outcome instead of
// failing. The channel's errors still throw ("Runtime.evaluate: Chrome didn't answer within
// {n} s", "Chrome closed the connection", ...).
boost::asio::awaitable<ScriptOutcome> evaluate_outcome(
    RenderingSession& session, std::string script,
    std::chrono::milliseconds timeout = kDefaultCommandTimeout);

// ---- the page's size ----

// The size a page reads as when the browser gives no usable content size.
inline constexpr double kFallbackPageWidth = 1440;
inline constexpr double kFallbackPageHeight = 900;

struct PageSize {
  // The page's whole content size in CSS pixels (Page.getLayoutMetrics, "cssContentSize"); a
  // member the browser leaves out or sends as something else than a positive number takes the
  // fallback of 1440 × 900.
  double width = kFallbackPageWidth;
  double height = kFallbackPageHeight;
  // True when the content was taller than the caller's cap and `height` is the cap.
  bool cut = false;
};

// Measures the loaded page; with a cap, a taller page gives the cap as its height (and `cut`).
boost::asio::awaitable<PageSize> measure_page(RenderingSession& session,
                                              std::optional<double> max_height = std::nullopt);

// The measured size as a "clip" object {x 0, y 0, width, height, scale} for a capture.
Json page_clip(const PageSize& size, double scale = 1.0);

// ---- scripts before every new document ----

// The error collector given to the browser for every new document: page errors, unhandled
// rejections and console errors go to window.__morvaneErrors (each text cut to 200 code units,
// 180 for a rejection's reason, never inside a surrogate pair), which the checker reads. Its
// helpers live inside a function, so the page may declare any name of its own (a page's
// `let __ce` runs as in any browser); the list is a plain property of the window, which a page's
// own declaration of that name doesn't clash with.
inline constexpr std::string_view kScriptErrorCollector =
    "(() => {\n"
    "const errors = [];\n"
    "window.__morvaneErrors = errors;\n"
    "const cut = (t, n) => { t = String(t); const c = t.charCodeAt(n - 1); "
    "return t.length > n && c >= 0xd800 && c <= 0xdbff ? t.slice(0, n - 1) : t.slice(0, n); };\n"
    "const push = (t) => { (Array.isArray(window.__morvaneErrors) ? window.__morvaneErrors : errors).push(t); };\n"
    "addEventListener(\"error\", (e) => push(cut(e.message || e, 200)));\n"
    "addEventListener(\"unhandledrejection\", (e) => push(\"Unhandled rejection: \" + cut(e.reason, 180)));\n"
    "const consoleError = console.error; console.error = (...a) => { push(cut(a.map(String).join(\" \"), 200)); "
    "consoleError.apply(console, a); };\n"
    "})();";

// The name of the window property under which kPageHelpers keeps its helpers (not enumerable; a
// page that declares or assigns the name takes it over, and the tools then do without).
inline constexpr std::string_view kPageHelpersName = "__morvanePage";

// The tool server's helpers for every new document, installed beside the collector:
//  - the built-ins the tools' own scripts use, taken before any page script can replace them
//    (`utf8Length(text)`, the UTF-8 size of a text);
//  - alert, confirm and prompt answered at once, as a dismissed dialog answers them (undefined,
//    false, null) instead of a dialog that would hold the page until Chrome is told to close it;
//    each is counted by kind with its first text (cut to 500 code units), and `takeDialogs()`
//    answers [{type, count, first}] for the dialogs since the last take, in order of first
//    appearance, and starts the count again.
// Everything else stays inside a function.
inline constexpr std::string_view kPageHelpers =
    "(() => {\n"
    "const Encoder = TextEncoder, define = Object.defineProperty, text = String;\n"
    "let seen = [];\n"
    "const note = (type, message) => {\n"
    "  let entry = null;\n"
    "  for (const e of seen) if (e.type === type) entry = e;\n"
    "  if (entry === null) {\n"
    "    let first = message === undefined ? \"\" : text(message);\n"
    "    if (first.length > 500) first = first.slice(0, 500) + \"\\u2026\";\n"
    "    entry = { type, count: 0, first };\n"
    "    seen.push(entry);\n"
    "  }\n"
    "  entry.count += 1;\n"
    "};\n"
    "const helpers = {\n"
    "  utf8Length: (t) => new Encoder().encode(t).length,\n"
    "  takeDialogs: () => { const out = seen; seen = []; return out; },\n"
    "};\n"
    "define(window, \"__morvanePage\", { value: helpers, writable: true, configurable: true, enumerable: false });\n"
    "const answer = (type, value) => define(function (message) { note(type, message); return value; }, \"name\", { value: type });\n"
    "window.alert = answer(\"alert\", undefined);\n"
    "window.confirm = answer(\"confirm\", false);\n"
    "window.prompt = answer(\"prompt\", null);\n"
    "})();";

// Installs a script that the browser runs before any script of every document loaded from now
// on (the Page domain is enabled first, once per session, since the browser runs such scripts
// only while it is). Returns the browser's identifier of the script.
boost::asio::awaitable<std::string> add_script_on_new_document(RenderingSession& session,
                                                               std::string source);

// ---- DevTools events ----

// One event the browser sent: its method and parameters.
struct DevToolsEvent {
  std::string method;
  Json params;
};

// From now on, events with these methods are kept (in arrival order, at most `cap` of them;
// later ones are counted in dropped_events and not kept) while any command of the session
// reads its reply, and during read_events_for. Events of other methods are dropped as before.
// Calling it again adds methods; the cap is the last one given.
void keep_events(RenderingSession& session, const std::vector<std::string>& methods,
                 std::size_t cap = 1000);
// The kept events so far, in arrival order; the session's list is empty afterwards.
std::vector<DevToolsEvent> take_events(RenderingSession& session);
// How many events were not kept because the list was full.
std::size_t dropped_events(RenderingSession& session);

// What went wrong in the page while it ran, as the browser reported it.
struct PageEvent {
  enum class Kind { console, exception, network };
  Kind kind = Kind::console;
  // console: the console call's type ("error", "warning", "log", ...); exception: "error";
  // network: "error".
  std::string level;
  // console: the call's arguments as text joined by spaces; exception: the page's error text;
  // network: the browser's failure text ("net::ERR_NAME_NOT_RESOLVED") or "HTTP {status}".
  std::string text;
  // The address of the failed request (network), or of the script that threw when known.
  std::string url;
};

// Enables the Runtime and Network domains and starts collecting page events: console messages,
// uncaught exceptions, requests that failed and responses with an HTTP status of 400 or above.
// At most 500 are kept; later ones are dropped.
boost::asio::awaitable<void> watch_page_events(RenderingSession& session);
// The page events collected so far, in arrival order; the session's list is empty afterwards.
std::vector<PageEvent> take_page_events(RenderingSession& session);

// ---- loads that never end ----

// From now on the page's requests are followed from start to end, so that an opening whose wait
// for the document runs out knows what was still loading. The caller enables the Network domain
// (Network.enable) and keeps it on while the page opens.
void watch_loads(RenderingSession& session);
// The addresses that were still loading when the last opening's wait for the document ran out
// (at most 200 checks, 50 ms apart), in the order they were asked for; that opening stopped
// them, so the page went on with what had arrived. Empty when the document was complete in time,
// and for a session that doesn't watch its loads.
std::vector<std::string> left_out_resources(RenderingSession& session);

// ---- page dialogs ----

// A dialog the page opened (alert, confirm, prompt, or the leave-page question of a
// beforeunload handler). A headless page waits for an answer that never comes, so every session
// dismisses the dialogs it sees while the Page domain is enabled (add_script_on_new_document
// enables it): alert, confirm and prompt as if cancelled, a leave-page question by leaving, so a
// navigation goes on.
struct PageDialog {
  std::string type;     // "alert", "confirm", "prompt" or "beforeunload"
  std::string message;  // the page's text (of the first, cut to 500 bytes)
  std::string url;      // the address of the frame that opened it, as Chrome names it
  std::size_t count = 1;  // how many of this type the same frame opened
};
// The dialogs dismissed so far, one entry per type and frame address, in the order they first
// opened; the session's list is empty afterwards.
std::vector<PageDialog> take_dismissed_dialogs(RenderingSession& session);

// Reads what the browser sends for `wait` without issuing a command, keeping the events asked
// for, so that events of a page that has gone quiet arrive. Throws "Chrome closed the
// connection" when the connection ends.
boost::asio::awaitable<void> read_events_for(RenderingSession& session,
                                             std::chrono::milliseconds wait);

}  // namespace morvane::render
