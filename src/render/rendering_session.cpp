// The rendering session record, the DevTools command channel and the page operations.
#include "render/rendering_session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <system_error>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "render/launch.hpp"
#include "render/session_state.hpp"

namespace morvane::render {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// ---- the session record ----

namespace {

// Ends the browser and deletes its profile folder; the connection stays.
void end_browser_and_profile(RenderingSession::State& state) noexcept {
  if (state.end_browser) {
    try {
      state.end_browser();
    } catch (...) {
      report_error("couldn't end the rendering engine");
    }
    state.end_browser = nullptr;
  }
  state.pid = 0;
  if (!state.profile_dir.empty()) {
    // The browser's group is dead and reaped by now; the end of the program may be deleting
    // the same folder at this moment.
    remove_profile_dir(state.profile_dir);
    state.profile_dir.clear();
  }
  if (state.forget_browser) {
    state.forget_browser();
    state.forget_browser = nullptr;
  }
}

}  // namespace

void release_session_state(RenderingSession::State& state) noexcept {
  end_browser_and_profile(state);
  if (state.connection) {
    state.connection->close();
    state.connection.reset();
  }
}

RenderingSession::RenderingSession() = default;
RenderingSession::RenderingSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
RenderingSession::RenderingSession(RenderingSession&& other) noexcept
    : state_(std::move(other.state_)) {}

RenderingSession& RenderingSession::operator=(RenderingSession&& other) noexcept {
  if (this != &other) {
    close_browser(*this);
    state_ = std::move(other.state_);
  }
  return *this;
}

RenderingSession::~RenderingSession() { close_browser(*this); }

bool RenderingSession::live() const { return state_ != nullptr; }
pid_t RenderingSession::browser_pid() const { return state_ ? state_->pid : 0; }

const fs::path& RenderingSession::profile_dir() const {
  static const fs::path none;
  return state_ ? state_->profile_dir : none;
}

std::uint64_t RenderingSession::next_id() const { return state_ ? state_->next_id : 0; }

RenderingSession::State& RenderingSession::state() {
  if (!state_) throw Error("the rendering session has ended");
  return *state_;
}

RenderingSession RenderingSession::attach(std::unique_ptr<net::WebSocketClient> connection) {
  auto state = std::make_unique<State>();
  state->connection = std::move(connection);
  return RenderingSession(std::move(state));
}

void close_browser(RenderingSession& session) noexcept {
  if (!session.state_) return;
  release_session_state(*session.state_);
  session.state_.reset();
}

void end_browser_process(RenderingSession& session) noexcept {
  if (session.state_) end_browser_and_profile(*session.state_);
}

asio::awaitable<void> close_browser_in_pool(RenderingSession& session) {
  if (!session.live()) co_return;
  auto owned = std::make_shared<RenderingSession>(std::move(session));
  auto op = core::run_blocking([owned] { close_browser(*owned); });
  co_await std::move(op);
}

// ---- the command channel ----

asio::awaitable<Json> cdp_call(RenderingSession& session, std::string method, Json params,
                               std::chrono::milliseconds timeout) {
  auto& state = session.state();
  if (!state.connection) throw Error("Chrome closed the connection");
  const std::uint64_t id = state.next_id++;
  Json command = Json::object();
  command["id"] = id;
  command["method"] = method;
  command["params"] = std::move(params);
  std::string text = json::compact(command);
  command = nullptr;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A send that fails because Chrome is closing the connection may still have reached it (the
  // write and the peer's close race): what Chrome said before the end decides, so the failure
  // is not reported as such; the reads below end with "Chrome closed the connection".
  std::optional<std::string> send_failure;
  try {
    auto send = state.connection->send_text(std::move(text));
    co_await std::move(send);
  } catch (const Error& e) {
    send_failure = e.what();
  }
  for (;;) {
    std::optional<net::WebSocketClient::Message> message;
    try {
      message = co_await state.connection->receive(deadline);
    } catch (const net::WebSocketTimeout&) {
      if (send_failure) throw Error(method + ": couldn't send the command to Chrome", {*send_failure});
      throw Error(method + ": Chrome didn't answer within " +
                  std::to_string((timeout.count() + 999) / 1000) + " s");
    }
    if (!message) throw Error("Chrome closed the connection");
    if (message->kind != net::WebSocketClient::Kind::text) continue;
    Json reply;
    try {
      // A string the page cut inside an emoji comes as a lone surrogate's escape: read as U+FFFD.
      std::optional<std::string> mended = json::mend_lone_surrogates(message->data);
      reply = Json::parse(mended ? *mended : message->data);
    } catch (const std::exception& e) {
      throw Error("Chrome sent a message that is not JSON", {e.what()});
    }
    message.reset();
    if (!reply.is_object()) continue;
    auto rid = reply.find("id");
    if (rid == reply.end()) {  // an event
      if (is_dialog_opening(reply)) {
        // The page waits for the dialog (the command too, when the page's script opened it).
        co_await dismiss_dialog(state, reply);
        continue;
      }
      note_browser_message(state, reply);
      continue;
    }
    if (!rid->is_number_unsigned() || rid->get<std::uint64_t>() != id) {
      continue;  // the late reply of an abandoned call
    }
    if (auto err = reply.find("error"); err != reply.end()) {
      Json msg = nullptr;
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end()) msg = *m;
      }
      throw Error(method + ": " + json::compact(msg));
    }
    auto result = reply.find("result");
    if (result == reply.end()) co_return Json(nullptr);
    co_return std::move(*result);
  }
}

bool is_dialog_opening(const Json& message) {
  const Json* method = json::member(message, "method");
  return method != nullptr && method->is_string() &&
         method->get_ref<const std::string&>() == "Page.javascriptDialogOpening";
}

asio::awaitable<void> dismiss_dialog(RenderingSession::State& state, const Json& message) {
  const Json* params = json::member(message, "params");
  PageDialog dialog;
  if (params != nullptr) {
    dialog.type = json::text_member(*params, "type").value_or("alert");
    dialog.message = json::text_member(*params, "message").value_or("");
    dialog.url = json::text_member(*params, "url").value_or("");
  }
  Json answer = Json::object();
  // A leave-page question is answered by leaving, so the navigation that asked goes on.
  answer["accept"] = dialog.type == "beforeunload";
  // Repeats are counted, not kept: a page may open thousands. Past 64 kinds and frames nothing
  // more is noted; each is still dismissed.
  bool counted = false;
  for (PageDialog& kept : state.dialogs) {
    if (kept.type == dialog.type && kept.url == dialog.url) {
      ++kept.count;
      counted = true;
      break;
    }
  }
  if (!counted && state.dialogs.size() < 64) {
    dialog.message = std::string(text::utf8_prefix(dialog.message, 500));
    state.dialogs.push_back(dialog);
  }
  if (!state.connection) co_return;
  Json command = Json::object();
  command["id"] = state.next_id++;
  command["method"] = "Page.handleJavaScriptDialog";
  command["params"] = std::move(answer);
  try {
    auto send = state.connection->send_text(json::compact(command));
    co_await std::move(send);
  } catch (const Error&) {
    // The connection is going: the next read says so.
  }
}

// The page's own words for a script that threw or a promise that rejected.
std::string exception_text(const Json& details) {
  if (details.is_object()) {
    if (auto ex = details.find("exception"); ex != details.end() && ex->is_object()) {
      if (auto d = json::text_member(*ex, "description")) {
        auto nl = d->find('\n');
        return nl == std::string::npos ? *d : d->substr(0, nl);
      }
      if (auto v = ex->find("value"); v != ex->end()) {
        std::string head = json::text_member(details, "text").value_or("Uncaught");
        return head + " " + (v->is_string() ? v->get<std::string>() : json::compact(*v));
      }
    }
    if (auto t = json::text_member(details, "text")) return *t;
  }
  return "the script threw an exception";
}

namespace {

// Runtime.evaluate's whole result object ({"result": ..., "exceptionDetails": ...}).
asio::awaitable<Json> evaluate_raw(RenderingSession& session, const std::string& script,
                                   std::chrono::milliseconds timeout) {
  Json params = Json::object();
  params["expression"] = script;
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  co_return co_await cdp_call(session, "Runtime.evaluate", std::move(params), timeout);
}

Json value_of(const Json& raw) {
  if (!raw.is_object()) return nullptr;
  auto r = raw.find("result");
  if (r == raw.end() || !r->is_object()) return nullptr;
  auto v = r->find("value");
  if (v == r->end()) return nullptr;
  return *v;
}


std::string take_data(Json& result) {
  if (!result.is_object()) return {};
  auto d = result.find("data");
  if (d == result.end() || !d->is_string()) return {};
  return text::base64_decode(d->get_ref<const std::string&>());
}

}  // namespace

asio::awaitable<ScriptOutcome> evaluate_outcome(RenderingSession& session, std::string script,
                                                std::chrono::milliseconds timeout) {
  Json raw = co_await evaluate_raw(session, script, timeout);
  ScriptOutcome out;
  if (raw.is_object()) {
    if (auto ex = raw.find("exceptionDetails"); ex != raw.end()) {
      out.error = exception_text(*ex);
      co_return out;
    }
  }
  out.value = value_of(raw);
  co_return out;
}

asio::awaitable<Json> evaluate(RenderingSession& session, std::string script,
                               std::chrono::milliseconds timeout) {
  ScriptOutcome out = co_await evaluate_outcome(session, std::move(script), timeout);
  if (out.error) throw Error("the page script failed", {*out.error});
  co_return std::move(out.value);
}

// ---- page operations ----

asio::awaitable<void> set_viewport(RenderingSession& session, std::uint32_t width,
                                   std::uint32_t height, double device_scale_factor) {
  Json params = Json::object();
  params["width"] = width;
  params["height"] = height;
  if (std::isfinite(device_scale_factor)) params["deviceScaleFactor"] = device_scale_factor;
  else params["deviceScaleFactor"] = nullptr;
  params["mobile"] = false;
  co_await cdp_call(session, "Emulation.setDeviceMetricsOverride", std::move(params));
}

namespace {

constexpr std::string_view kFontsSettled =
    "Promise.race([document.fonts.ready.then(() => true), new Promise((resolve) => "
    "setTimeout(() => resolve(false), 10000))])";

// With `strict`, a navigation the browser reports as failed ends the opening at once and its
// error text is returned; otherwise the browser's error page is waited for like any page.
asio::awaitable<std::optional<std::string>> open_page_checked(RenderingSession& session,
                                                              std::string url, std::uint32_t width,
                                                              std::uint32_t height,
                                                              double device_scale_factor,
                                                              bool strict, bool settle = true) {
  co_await set_viewport(session, width, height, device_scale_factor);
  session.state().loads.clear();
  session.state().left_out.clear();
  Json nav = Json::object();
  nav["url"] = url;
  Json reply = co_await cdp_call(session, "Page.navigate", std::move(nav));
  if (strict) {
    if (auto failure = json::text_member(reply, "errorText"); failure && !failure->empty()) {
      co_return failure;
    }
  }

  // The document counts as ready once it is complete at the address asked for. Both addresses
  // are compared without their fragment: a page may change its own (a deck stage puts the slide
  // number there), which is still the document that was asked for. The requested address goes
  // through the browser's URL parser, as the navigation did, so that dot segments and the like
  // read as the browser loaded them. A script that throws here (decodeURI of a malformed escape,
  // an address the parser refuses) just reads as "not ready".
  const std::string ready =
      "document.readyState === 'complete' && ((bare) => bare(document.URL) === bare(" +
      json::compact(Json(url)) +
      "))((u) => { const x = new URL(u); x.hash = ''; return decodeURI(x.href); })";
  bool complete = false;
  for (int attempt = 0; attempt < 200 && !complete; ++attempt) {
    Json raw = co_await evaluate_raw(session, ready, kDefaultCommandTimeout);
    Json v = value_of(raw);
    complete = v.is_boolean() && v.get<bool>();
    if (!complete) co_await core::pause(std::chrono::milliseconds(50));
  }
  if (!complete) {
    // What hasn't arrived by now (a picture from a server that never answers, say) is stopped:
    // the document then ends its load with what it has, and its fonts settle, instead of
    // waiting on an answer that may never come. What was stopped is noted for the caller.
    for (const auto& load : session.state().loads) session.state().left_out.push_back(load.second);
    co_await cdp_call(session, "Page.stopLoading", Json::object());
  }
  if (!settle) co_return std::nullopt;
  // The fonts' wait is bounded like the document's: a font still loading after it is drawn in
  // its fallback face.
  co_await evaluate_raw(session, std::string(kFontsSettled), kDefaultCommandTimeout);
  co_await core::pause(std::chrono::milliseconds(400));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> open_page(RenderingSession& session, std::string url, std::uint32_t width,
                                std::uint32_t height, double device_scale_factor) {
  auto op = open_page_checked(session, std::move(url), width, height, device_scale_factor, false);
  co_await std::move(op);
}

asio::awaitable<void> open_page_strict(RenderingSession& session, std::string url,
                                       std::uint32_t width, std::uint32_t height,
                                       double device_scale_factor, bool settle) {
  auto op = open_page_checked(session, url, width, height, device_scale_factor, true, settle);
  if (auto refusal = co_await std::move(op)) throw Error("couldn't open " + url, {*refusal});
}

asio::awaitable<std::optional<std::string>> open_page_or_refusal(RenderingSession& session,
                                                                 std::string url,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 double device_scale_factor) {
  auto op = open_page_checked(session, std::move(url), width, height, device_scale_factor, true);
  co_return co_await std::move(op);
}

asio::awaitable<std::string> capture_screenshot(RenderingSession& session, Json params,
                                                std::chrono::milliseconds timeout) {
  // The clip's size, for the words of a picture the browser can't make.
  std::string size;
  if (const Json* clip = json::member(params, "clip"); clip != nullptr && clip->is_object()) {
    const Json w = clip->value("width", Json()), h = clip->value("height", Json());
    if (w.is_number() && h.is_number()) {
      size = std::to_string(std::llround(w.get<double>())) + "\u00d7" +
             std::to_string(std::llround(h.get<double>())) + " CSS pixels";
    }
  }
  Json result;
  try {
    result = co_await cdp_call(session, "Page.captureScreenshot", std::move(params), timeout);
  } catch (const Error& e) {
    // The browser's answer for an area larger than it can draw as one picture.
    if (e.message().find("Unable to capture screenshot") == std::string::npos) throw;
    if (size.empty()) throw Error("the area is too large to capture as one picture");
    throw Error("the area is too large to capture as one picture", {size});
  }
  co_return take_data(result);
}

asio::awaitable<Json> full_page_clip(RenderingSession& session) {
  Json metrics = co_await cdp_call(session, "Page.getLayoutMetrics", Json::object());
  Json size = metrics.is_object() ? metrics.value("cssContentSize", Json()) : Json();
  if (!size.is_object() || !size.value("width", Json()).is_number() ||
      !size.value("height", Json()).is_number()) {
    throw Error("the page's size couldn't be read");
  }
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = size["width"];
  clip["height"] = size["height"];
  clip["scale"] = 1;
  co_return clip;
}

asio::awaitable<std::string> print_to_pdf(RenderingSession& session, Json params,
                                          std::chrono::milliseconds timeout) {
  Json result = co_await cdp_call(session, "Page.printToPDF", std::move(params), timeout);
  co_return take_data(result);
}

}  // namespace morvane::render
