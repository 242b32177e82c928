#include "bridge/routes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text.hpp"
#include "app_state/app_state.hpp"
#include "core/event_bus.hpp"
#include "commands/dispatcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/path_guard.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "render_jobs/thumbnails.hpp"
#include "net/content_types.hpp"

namespace morvane::bridge {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using net::Request;
using net::Response;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// Header values are taken only when every byte is visible ASCII (space to tilde) or a tab; the
// token is compared in constant time.
using text::constant_time_equals;
using text::is_visible_ascii;

asio::awaitable<Response> call_route(std::shared_ptr<const BridgeState> state, Request& req) {
  // The whole body first, so that an oversized call is refused before its token is looked at.
  if (co_await req.read_body(kMaxCallBody) == Request::BodyResult::too_large) {
    co_return Response::with_body(413, kPlainText,
                                  "Failed to buffer the request body: length limit exceeded");
  }
  if (!state->token) co_return Response::empty(401);
  const std::string* presented = req.header("x-morvane-token");
  if (presented == nullptr || !is_visible_ascii(*presented) || !constant_time_equals(*presented, *state->token)) {
    co_return Response::empty(401);
  }
  Json args = json::parse(req.body).value_or(Json());
  // A call that comes in while start-up is still running waits for the application state.
  auto app_state = co_await app_state::wait_state();
  std::string cmd = req.params["cmd"];
  try {
    Json value = co_await commands::dispatch(*app_state, std::move(cmd), std::move(args));
    co_return Response::with_body(200, "application/json", json::compact(value));
  } catch (...) {
    co_return Response::with_body(400, kPlainText, error_text(std::current_exception()));
  }
}

asio::awaitable<Response> events_route(std::shared_ptr<const BridgeState> state, Request& req) {
  auto query = net::parse_form(req.query);
  if (!state->token) co_return Response::empty(401);
  std::optional<std::string> presented;
  if (const std::string* h = req.header("x-morvane-token"); h != nullptr && is_visible_ascii(*h)) {
    presented = *h;
  } else if (auto it = query.find("token"); it != query.end()) {
    presented = it->second;
  }
  if (!presented || !constant_time_equals(*presented, *state->token)) co_return Response::empty(401);

  std::shared_ptr<events::EventReceiver> receiver = events::subscribe_events();
  Response res;
  res.status = 200;
  res.set_header("content-type", "text/event-stream");
  res.set_header("cache-control", "no-cache");
  res.stream = [receiver](net::StreamWriter& out) {
    return stream_events(*receiver, out, kKeepAliveInterval);
  };
  co_return res;
}

// Reads a whole file on the blocking pool; nothing when it cannot be read.
// The work and its task are named locals: g++ 12 destroys temporaries with non-trivial
// destructors inside a co_await expression twice.
asio::awaitable<std::optional<std::string>> read_whole_file(fs::path path) {
  std::string file = path.string();
  auto read = [file] { return files::read_file(file); };
  auto task = core::run_blocking(std::move(read));
  auto bytes = co_await std::move(task);
  co_return bytes;
}

asio::awaitable<Response> serve_ui_file(std::shared_ptr<const BridgeState> state,
                                        std::shared_ptr<const fs::path> dist, std::string relative) {
  // The files are public once a token is configured; without one the interface is not served.
  if (!state->token) co_return Response::empty(404);
  // "." steps name the folder they stand in; the interface's paths keep that meaning, while every
  // other component that begins with "." is refused like in the preview servers.
  std::string steps;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = std::min(relative.find('/', start), relative.size());
    std::string_view part = std::string_view(relative).substr(start, end - start);
    if (part != ".") {
      if (start != 0) steps += '/';
      steps += part;
    }
    start = end + 1;
  }
  auto checked = files::confined_request_path(steps);
  if (!checked) co_return Response::empty(403);
  fs::path full = *dist / *checked;
  auto bytes = co_await read_whole_file(full);
  if (!bytes) co_return Response::empty(404);
  Response res = Response::with_body(200, net::content_type_for_path(full.string()),
                                     std::move(*bytes));
  res.set_header("cache-control", "no-store");
  co_return res;
}

asio::awaitable<Response> thumb_route(Request& req) {
  auto data_dir = paths::app_data_dir();
  if (!data_dir) co_return Response::empty(404);
  auto file = render_jobs::thumbs_dir(*data_dir, req.params["id"]);
  if (!file) co_return Response::empty(404);
  // The program's own picture: a regular file only, never through a link nor waiting on a FIFO,
  // and no larger than a picture of that size can be.
  auto read = [path = *file] { return files::read_regular_file_or_none(path, render_jobs::kMaxThumbnailBytes); };
  auto task = core::run_blocking(std::move(read));
  auto bytes = co_await std::move(task);
  if (!bytes) co_return Response::empty(404);
  Response res = Response::with_body(200, "image/jpeg", std::move(*bytes));
  res.set_header("cache-control", "no-cache");
  co_return res;
}

}  // namespace

std::string event_frame(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 8);
  std::size_t start = 0;
  for (;;) {
    auto nl = message.find('\n', start);
    out += "data: ";
    out.append(message.substr(start, nl == std::string_view::npos ? std::string_view::npos
                                                                   : nl - start));
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += '\n';
  return out;
}

asio::awaitable<void> stream_events(events::EventReceiver& receiver, net::StreamWriter& out,
                                    std::chrono::steady_clock::duration keep_alive) {
  using Kind = events::EventReceiver::Item::Kind;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + keep_alive;
  for (;;) {
    timer.expires_at(deadline);
    auto got = co_await (receiver.next() || timer.async_wait(asio::use_awaitable));
    if (got.index() == 1) {
      co_await out.write(":\n\n");
      deadline = std::chrono::steady_clock::now() + keep_alive;
      continue;
    }
    auto& item = std::get<0>(got);
    switch (item.kind) {
      case Kind::message:
        co_await out.write(event_frame(item.text));
        deadline = std::chrono::steady_clock::now() + keep_alive;
        break;
      case Kind::lagged:
        break;  // the lost messages are skipped; the next read gets the oldest one kept
      case Kind::closed:
        co_return;
    }
  }
}

net::Router bridge_router(std::shared_ptr<const BridgeState> state, std::uint16_t port,
                          fs::path ui_dist_dir) {
  auto dist = std::make_shared<const fs::path>(std::move(ui_dist_dir));
  net::Router r;
  r.add("GET", "/__morvane/thumb/{id}", [](Request& req) { return thumb_route(req); });
  r.add("GET", "/__morvane/ui/",
        [state, dist](Request&) { return serve_ui_file(state, dist, "index.html"); });
  r.add("GET", "/__morvane/ui/{*path}",
        [state, dist](Request& req) { return serve_ui_file(state, dist, req.params["path"]); });
  r.add("POST", "/__morvane/call/{cmd}", [state](Request& req) { return call_route(state, req); });
  r.add("GET", "/__morvane/events", [state](Request& req) { return events_route(state, req); });
  // The Host guard: only requests addressed to this bridge on the loopback host are answered,
  // known paths or not.
  r.wrap([port](Request& req, const net::Handler& next) -> asio::awaitable<Response> {
    if (!net::is_loopback_host(req, port)) co_return Response::empty(403);
    co_return co_await next(req);
  });
  return r;
}

}  // namespace morvane::bridge
