// Script outcomes as data, page measuring, new-document scripts and the DevTools events a session
// keeps (see page_script.hpp).
#include "render/page_script.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/json.hpp"
#include "render/session_state.hpp"

namespace morvane::render {

namespace asio = boost::asio;

namespace {

// Page events and request addresses are bounded separately, since a long-lived noisy page could
// otherwise grow both without limit.
constexpr std::size_t kPageEventCap = 500;
constexpr std::size_t kRequestUrlCap = 4000;

// A missing member, one that isn't a string and an empty string all give the same empty result, so
// callers test only for emptiness.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A console call's argument as the console would print it.
std::string console_argument(const Json& arg) {
  // The order matters: a value sent by JSON wins, so null prints as "null" and 3 as "3". Objects
  // and functions come without a value and print their description; undefined has neither and
  // falls through to its type, "undefined".
  if (!arg.is_object()) return {};
  if (auto v = arg.find("value"); v != arg.end()) {
    if (v->is_string()) return v->get<std::string>();
    return json::compact(*v);
  }
  if (auto d = arg.find("description"); d != arg.end() && d->is_string()) {
    return d->get<std::string>();
  }
  if (auto u = arg.find("unserializableValue"); u != arg.end() && u->is_string()) {
    return u->get<std::string>();
  }
  return text_of(arg, "type");
}

// The earliest events survive once the list is full. Unlike the kept DevTools events, what is lost
// here is not counted.
void keep_page_event(RenderingSession::State& state, PageEvent event) {
  if (state.page_events.size() >= kPageEventCap) return;
  state.page_events.push_back(std::move(event));
}

// `params` must be an object, because value() throws on anything else; note_browser_message passes
// an empty object when the browser sent none.
void note_page_event(RenderingSession::State& state, const std::string& method, const Json& params) {
  if (method == "Runtime.consoleAPICalled") {
    PageEvent e;
    e.kind = PageEvent::Kind::console;
    e.level = text_of(params, "type");
    if (auto args = params.find("args"); args != params.end() && args->is_array()) {
      for (const auto& a : *args) {
        // The space depends on the text so far, not on the argument's position: "a" and 1 give "a
        // 1", while an empty first argument leaves no leading space.
        if (!e.text.empty()) e.text += ' ';
        e.text += console_argument(a);
      }
    }
    keep_page_event(state, std::move(e));
  } else if (method == "Runtime.exceptionThrown") {
    PageEvent e;
    e.kind = PageEvent::Kind::exception;
    e.level = "error";
    Json details = params.value("exceptionDetails", Json());
    e.text = exception_text(details);
    e.url = text_of(details, "url");
    keep_page_event(state, std::move(e));
  } else if (method == "Network.requestWillBeSent") {
    std::string id = text_of(params, "requestId");
    Json request = params.value("request", Json());
    // A failure event carries only the request id, so the address is remembered here. With the map
    // full, a known id is still updated, which keeps a redirect's latest address; a new id is
    // skipped, and its failure is then reported with an empty url.
    if (!id.empty() && (state.request_urls.size() < kRequestUrlCap || state.request_urls.count(id))) {
      state.request_urls[id] = text_of(request, "url");
    }
  } else if (method == "Network.loadingFailed") {
    if (params.value("canceled", false)) return;  // the page itself stopped it (navigation, abort)
    PageEvent e;
    e.kind = PageEvent::Kind::network;
    e.level = "error";
    e.text = text_of(params, "errorText");
    // A request the browser blocked may come without a failure text; the reason for blocking then
    // stands in for it.
    if (e.text.empty()) e.text = text_of(params, "blockedReason");
    if (auto it = state.request_urls.find(text_of(params, "requestId")); it != state.request_urls.end()) {
      e.url = it->second;
    }
    keep_page_event(state, std::move(e));
  } else if (method == "Network.responseReceived") {
    Json response = params.value("response", Json());
    const Json status = response.is_object() ? response.value("status", Json()) : Json();
    // Status 399 is passed over and 404 becomes "HTTP 404". A missing or non-numeric status is
    // ignored.
    if (!status.is_number() || status.get<double>() < 400) return;
    PageEvent e;
    e.kind = PageEvent::Kind::network;
    e.level = "error";
    e.text = "HTTP " + std::to_string(std::llround(status.get<double>()));
    e.url = text_of(response, "url");
    keep_page_event(state, std::move(e));
  }
}

// This list must match the branches of note_page_event: a method added only there would never
// reach it.
bool is_page_event_method(const std::string& method) {
  return method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown" ||
         method == "Network.requestWillBeSent" || method == "Network.loadingFailed" ||
         method == "Network.responseReceived";
}

// A positive finite number member, or nothing.
std::optional<double> size_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  // Zero counts as unusable too, so measure_page takes its fallback instead of giving a capture an
  // empty area.
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

// Follows the page's requests from their start to their end (a redirect keeps its request id and
// moves it to the new address).
void note_load(RenderingSession::State& state, const std::string& method, const Json& params) {
  const std::string id = text_of(params, "requestId");
  if (id.empty()) return;
  auto at = std::find_if(state.loads.begin(), state.loads.end(),
                         [&](const auto& load) { return load.first == id; });
  if (method == "Network.requestWillBeSent") {
    // Only what the page's look is made of: a script's own fetches, beacons and streams don't
    // hold up the document's load.
    const std::string type = text_of(params, "type");
    // These requests are never entered, so their later end events find nothing to erase. A request
    // without a type is followed like a picture or a stylesheet.
    for (const char* side : {"XHR", "Fetch", "EventSource", "WebSocket", "Ping", "Preflight", "CSPViolationReport"}) {
      if (type == side) return;
    }
    const Json* request = json::member(params, "request");
    const std::string url = request ? text_of(*request, "url") : std::string();
    // Overwriting in place keeps a redirected request's position, so the list stays in the order
    // the requests were first made.
    if (at != state.loads.end()) {
      at->second = url;
    } else {
      state.loads.emplace_back(id, url);
    }
  } else if (at != state.loads.end()) {
    state.loads.erase(at);
  }
}

// note_load takes every method except requestWillBeSent as the end of a request, so only start and
// end events may be let through here.
bool is_load_method(const std::string& method) {
  return method == "Network.requestWillBeSent" || method == "Network.loadingFinished" ||
         method == "Network.loadingFailed";
}

// The three consumers are independent: one Network.loadingFailed can become a page event, end a
// followed load and be kept as a raw event.
void note_browser_message(RenderingSession::State& state, Json& message) {
  if (state.kept_methods.empty() && !state.watching_page && !state.watching_loads) return;
  std::string method = text_of(message, "method");
  if (method.empty()) return;
  // `params` may refer to this object, so it has to live until the end of the function.
  Json empty = Json::object();
  auto params_it = message.find("params");
  const Json& params = params_it != message.end() && params_it->is_object() ? *params_it : empty;
  if (state.watching_page && is_page_event_method(method)) note_page_event(state, method, params);
  if (state.watching_loads && is_load_method(method)) note_load(state, method, params);
  if (std::find(state.kept_methods.begin(), state.kept_methods.end(), method) ==
      state.kept_methods.end()) {
    return;
  }
  // The cap covers all kept methods together. Taking the events makes room again but leaves the
  // dropped count as it is.
  if (state.events.size() >= state.event_cap) {
    ++state.dropped;
    return;
  }
  state.events.push_back(DevToolsEvent{std::move(method), params});
}

// ---- scripts before every new document ----

asio::awaitable<std::string> add_script_on_new_document(RenderingSession& session,
                                                        std::string source) {
  // The flag is set only after the browser has answered, so a failed enabling is tried again by
  // the next call.
  if (!session.state().page_enabled) {
    co_await cdp_call(session, "Page.enable", Json::object());
    session.state().page_enabled = true;
  }
  Json params = Json::object();
  params["source"] = std::move(source);
  Json reply = co_await cdp_call(session, "Page.addScriptToEvaluateOnNewDocument", std::move(params));
  co_return text_of(reply, "identifier");
}

// ---- the page's size ----

asio::awaitable<PageSize> measure_page(RenderingSession& session, std::optional<double> max_height) {
  // Width and height fall back separately: a width of 1200 without a height gives 1200 × 900. The
  // cap is applied after that, so a cap of 600 cuts even the fallback height to 600; a page
  // exactly as tall as the cap isn't cut.
  Json metrics = co_await cdp_call(session, "Page.getLayoutMetrics", Json::object());
  Json size = metrics.is_object() ? metrics.value("cssContentSize", Json()) : Json();
  PageSize out;
  out.width = size_member(size, "width").value_or(kFallbackPageWidth);
  out.height = size_member(size, "height").value_or(kFallbackPageHeight);
  if (max_height && out.height > *max_height) {
    out.height = *max_height;
    out.cut = true;
  }
  co_return out;
}

// The clip starts at the document's top left corner, so a size that was cut captures the upper
// part of the page.
Json page_clip(const PageSize& size, double scale) {
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = size.width;
  clip["height"] = size.height;
  clip["scale"] = scale;
  return clip;
}

// ---- DevTools events ----

void keep_events(RenderingSession& session, const std::vector<std::string>& methods,
                 std::size_t cap) {
  // Asking for A with a cap of 10 and then for B with a cap of 5 keeps both, 5 in all. Events
  // already held beyond a lowered cap stay.
  auto& state = session.state();
  for (const auto& m : methods) {
    if (std::find(state.kept_methods.begin(), state.kept_methods.end(), m) ==
        state.kept_methods.end()) {
      state.kept_methods.push_back(m);
    }
  }
  state.event_cap = cap;
}

std::vector<DevToolsEvent> take_events(RenderingSession& session) {
  std::vector<DevToolsEvent> out;
  out.swap(session.state().events);
  return out;
}

// The count runs over the whole session; take_events doesn't reset it.
std::size_t dropped_events(RenderingSession& session) { return session.state().dropped; }

asio::awaitable<void> watch_page_events(RenderingSession& session) {
  // Watching starts before the domains are enabled, so that the messages the browser replays
  // on enabling (console calls made before) are kept too.
  session.state().watching_page = true;
  // The replayed messages arrive while this call waits for its reply, and cdp_call hands them to
  // note_browser_message.
  co_await cdp_call(session, "Runtime.enable", Json::object());
  co_await cdp_call(session, "Network.enable", Json::object());
}

// The remembered request addresses stay, so a request that fails after this call still gets its
// url.
std::vector<PageEvent> take_page_events(RenderingSession& session) {
  std::vector<PageEvent> out;
  out.swap(session.state().page_events);
  return out;
}

// The state is held by reference across every wait, so the session must not be closed while this
// runs.
asio::awaitable<void> read_events_for(RenderingSession& session, std::chrono::milliseconds wait) {
  auto& state = session.state();
  if (!state.connection) throw Error("Chrome closed the connection");
  // One deadline serves the whole call, so a page that keeps sending events can't prolong it.
  // Reaching it is the normal end, not an error.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    std::optional<net::WebSocketClient::Message> message;
    try {
      message = co_await state.connection->receive(deadline);
    } catch (const net::WebSocketTimeout&) {
      co_return;
    }
    if (!message) throw Error("Chrome closed the connection");
    if (message->kind != net::WebSocketClient::Kind::text) continue;
    Json frame;
    try {
      // A string the page cut inside an emoji comes as a lone surrogate's escape: read as U+FFFD.
      std::optional<std::string> mended = json::mend_lone_surrogates(message->data);
      frame = Json::parse(mended ? *mended : message->data);
    } catch (const std::exception& e) {
      throw Error("Chrome sent a message that is not JSON", {e.what()});
    }
    // A frame with an id answers a command nobody waits for any more, such as a dialog's dismissal
    // or a call that timed out.
    if (!frame.is_object() || frame.find("id") != frame.end()) continue;
    if (is_dialog_opening(frame)) {
      // Dialog openings are answered at once, since the page stands still until then. They don't
      // reach note_browser_message, so keep_events can't collect them.
      co_await dismiss_dialog(state, frame);
      continue;
    }
    note_browser_message(state, frame);
  }
}

// Requests already under way are not followed; their end events match no entry and are ignored.
void watch_loads(RenderingSession& session) {
  session.state().watching_loads = true;
  session.state().loads.clear();
}

// This gives a copy, so asking twice gives the same list until the next opening clears it.
std::vector<std::string> left_out_resources(RenderingSession& session) {
  return session.state().left_out;
}

// Taking the entries also restarts the counts: a dialog repeated later forms a new entry with a
// count of 1.
std::vector<PageDialog> take_dismissed_dialogs(RenderingSession& session) {
  std::vector<PageDialog> out;
  out.swap(session.state().dialogs);
  return out;
}

}  // namespace morvane::render
