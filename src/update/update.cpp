/*
 * Checks a server for a newer release, keeps what it finds in one mutex-guarded slot, and installs
 * it on request. A check goes from the key test through the manifest request to the version
 * comparison, then publishes its result and replaces the slot. The background loop repeats that
 * check quietly. An installation empties the slot, checking first if it was empty, then downloads
 * the package, verifies it, replaces the executable and restarts. The order matters: the signature
 * is verified before the executable is touched, and the restart comes after the replacement.
 */
#include "update/update.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <mutex>

#include "core/paths.hpp"
#include "core/event_bus.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "update/update_internal.hpp"

namespace morvane::update {

namespace asio = boost::asio;
using detail::kPlatform;

namespace {

// Guards pending, which a check overwrites and take_pending_update empties.
std::mutex pending_mu;
std::optional<Update> pending;

const std::string& current_version() {
  static const std::string v = MORVANE_VERSION;
  return v;
}

// An unlisted status gives an empty phrase, and install_update then leaves out the space too: 404
// reads "404 Not Found", while 418 reads just "418".
std::string reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

void publish_update(const Json& payload) { events::publish_event("update", payload); }

}  // namespace

std::optional<Update> take_pending_update() {
  std::lock_guard l(pending_mu);
  auto out = std::move(pending);
  // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
  // next caller would get a hollow update.
  pending.reset();
  return out;
}

asio::awaitable<Json> check_for_update(bool announce) {
  const std::string current = current_version();
  std::optional<Error> failure;
  std::optional<Update> found;
  // Kept apart from found, because a check can succeed without finding anything: on a 204 reply,
  // or when the offered version is not newer.
  bool checked = false;
  try {
    // The key is tested before any request, so a build without a usable one fails without
    // contacting the server.
    std::string key = endpoints::base(endpoints::Key::update_public_key);
    if (key.empty()) throw Error("no update signature key is set");
    detail::check_public_key(key);
  } catch (const std::exception& e) {
    failure = Error::wrap("updates aren't set up in this build", e);
  }
  if (!failure) {
    std::string url = endpoints::base(endpoints::Key::update_server) + "/morvane/" + kPlatform + ".json";
    std::string method = "GET";
    net::HeaderList headers = {{"Accept", "application/json"}};
    try {
      auto reply = co_await net::http_request(method, url, headers);
      if (reply.status != 204) {
        if (reply.status < 200 || reply.status > 299) {
          throw Error("Could not fetch a valid release JSON from the remote");
        }
        Update u = detail::read_manifest(reply.body);
        // Equal and older versions are dropped: with 1.2.0 running, an offered 1.2.0 compares as 0
        // and the result is "none".
        if (compare_versions(u.version, current) > 0) found = std::move(u);
      }
      checked = true;
    } catch (const std::exception& e) {
      failure = Error::wrap("couldn't reach the update server", e);
    }
  }
  if (!checked) {
    if (announce) {
      Json payload = Json::object();
      payload["error"] = error_text(*failure);
      payload["current"] = current;
      publish_update(payload);
    }
    // Leaves before the slot is written, so a failed check keeps an update found earlier.
    throw *failure;
  }
  Json payload = Json::object();
  if (found) {
    payload["version"] = found->version;
    // Missing notes are sent as null, so the field is present for every found update.
    payload["notes"] = found->notes ? Json(*found->notes) : Json();
  } else {
    payload["none"] = true;
  }
  payload["current"] = current;
  if (found || announce) publish_update(payload);
  {
    std::lock_guard l(pending_mu);
    // Assigned even when nothing was found, which clears an older finding. The payload is complete
    // by now, so moving from found is harmless.
    pending = std::move(found);
  }
  co_return payload;
}

void start_update_checks() {
  core::spawn_detached(
      core::io(),
      []() -> asio::awaitable<void> {
        asio::steady_timer timer(core::io());
        timer.expires_after(std::chrono::seconds(60));
        co_await timer.async_wait(asio::use_awaitable);
        for (;;) {
          // An exception leaving the loop would end the background checks, so a failure is
          // reported and the timer is set again.
          try {
            co_await check_for_update(false);
          } catch (...) {
            // The next check runs as planned.
            report_error("the update check failed");
          }
          timer.expires_after(std::chrono::hours(6));
          co_await timer.async_wait(asio::use_awaitable);
        }
      }(),
      "the update checks");
}

asio::awaitable<void> install_update() {
  // Taking the update empties the slot. If the installation fails later, the next call has to
  // check again.
  auto update = take_pending_update();
  if (!update) {
    co_await check_for_update(false);
    update = take_pending_update();
    if (!update) throw Error("Morvane is up to date");
  }
  std::filesystem::path executable;
  std::string package;
  try {
    std::error_code ec;
    executable = paths::own_executable(ec);
    if (ec) throw Error("the running executable cannot be found", {os_error_text(ec)});
    auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
    net::HttpRequest req;
    req.url = update->url;
    req.headers = {{"Accept", "application/octet-stream"}};
    req.on_chunk = [done](std::size_t n, std::optional<std::uint64_t> total) {
      Json payload = Json::object();
      // fetch_add returns the count before the addition, so n is added once more: chunks of 100
      // and 50 bytes report 100 and 150. The counter is shared because the callback is moved away
      // with the request.
      payload["done"] = done->fetch_add(n) + n;
      payload["total"] = total ? Json(*total) : Json();
      events::publish_event("update-progress", payload);
    };
    net::HeaderList none;
    auto reply = co_await net::send_with_headers(std::move(req), none, std::chrono::seconds(600));
    if (reply.status < 200 || reply.status > 299) {
      std::string reason = reason_phrase(reply.status);
      throw Error("`Download request failed with status: " + std::to_string(reply.status) +
                  (reason.empty() ? "" : " " + reason) + "`");
    }
    package = std::move(reply.body);
    std::string key = endpoints::base(endpoints::Key::update_public_key);
    auto signature = update->signature;
    auto exe = executable;
    // The shared pointer lets the closure be copied without copying the whole package. The
    // signature, key and path are copied in, while executable stays usable for the restart.
    auto pkg = std::make_shared<std::string>(std::move(package));
    // Nothing is written before the signature holds.
    auto install = [pkg, signature, key, exe] {
      verify_minisign(*pkg, signature, key);
      replace_executable(exe, *pkg);
    };
    co_await core::run_blocking(std::move(install));
  } catch (const std::exception& e) {
    throw Error::wrap("couldn't install the update", e);
  }
  // Does not return on success or failure, so the coroutine never completes normally from here.
  detail::restart(executable);
}

}  // namespace morvane::update
