#include "render_jobs/page_session.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "render/page_script.hpp"

namespace morvane::render_jobs {

namespace {

// The page a preview address names ("http://127.0.0.1:<port>/p/<id>/<page>?raw=1" gives <page>,
// decoded), for the errors: the whole address for anything else.
std::string page_of(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (path == std::string::npos || url.compare(path, 3, "/p/") != 0) return url;
  const auto id_end = url.find('/', path + 3);
  if (id_end == std::string::npos) return url;
  const auto end = url.find_first_of("?#", id_end + 1);
  std::string page = text::percent_decode(std::string_view(url).substr(
      id_end + 1, end == std::string::npos ? std::string::npos : end - id_end - 1));
  // A folder's address is served as the folder's index.html, which is the page that is missing.
  if (page.empty() || page.back() == '/') page += "index.html";
  return page;
}

// What the preview server answered for the page's own document: its HTTP status, or the
// browser's failure text when no answer came.
struct DocumentAnswer {
  std::optional<int> status;
  std::string failure;
};

DocumentAnswer document_answer(render::RenderingSession& session) {
  DocumentAnswer answer;
  std::optional<std::string> request;
  for (const auto& e : render::take_events(session)) {
    if (!e.params.is_object() || e.params.value("type", std::string()) != "Document") continue;
    const std::string id = e.params.value("requestId", std::string());
    if (request && id != *request) continue;  // a frame's document, after the page's own
    request = id;
    if (e.method == "Network.responseReceived") {
      const Json response = e.params.value("response", Json());
      const Json status = response.is_object() ? response.value("status", Json()) : Json();
      if (status.is_number()) answer.status = static_cast<int>(std::lround(status.get<double>()));
    } else if (e.method == "Network.loadingFailed" && answer.failure.empty()) {
      answer.failure = e.params.value("errorText", std::string());
    }
  }
  return answer;
}

// The error for a page the preview server doesn't serve, or nothing when it served it.
std::optional<Error> refusal(const std::string& url, const DocumentAnswer& answer) {
  if (answer.status && *answer.status == 404) return Error(page_of(url) + " doesn't exist in the project");
  if (answer.status && *answer.status >= 400) {
    return Error("couldn't open " + page_of(url),
                 {"the preview server answered HTTP " + std::to_string(*answer.status)});
  }
  if (!answer.status && !answer.failure.empty()) return Error("couldn't open " + page_of(url), {answer.failure});
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> open_job_page_in(render::RenderingSession& session, std::string url,
                                              std::uint32_t width, std::uint32_t height, double scale,
                                              bool settle) {
  // The page's own document answer is watched, so that a page the preview server refuses or
  // doesn't have fails the job instead of exporting the browser's error page.
  render::keep_events(session, {"Network.responseReceived", "Network.loadingFailed"}, 200);
  render::watch_loads(session);
  auto network = render::cdp_call(session, "Network.enable", Json::object());
  co_await std::move(network);
  std::optional<Error> refused;
  try {
    auto open = render::open_page_strict(session, url, width, height, scale, settle);
    co_await std::move(open);
  } catch (const Error&) {
    refused = refusal(url, document_answer(session));
    if (!refused) throw;
  }
  if (!refused) refused = refusal(url, document_answer(session));
  // Nothing more is kept: the job's own work doesn't fill the session's list.
  render::keep_events(session, {}, 0);
  if (refused) {
    auto off = render::cdp_call(session, "Network.disable", Json::object());
    co_await std::move(off);
    throw *refused;
  }
  const std::vector<std::string> left_out = render::left_out_resources(session);
  if (left_out.empty()) {
    auto off = render::cdp_call(session, "Network.disable", Json::object());
    co_await std::move(off);
    co_return;
  }
  // What was left out stays out: the job's own scripts in the page (a converter that reads every
  // picture again, say) get a refusal at once for it instead of waiting on it anew. The blocking
  // lasts while the Network domain is on, so it stays on.
  Json blocked = Json::object();
  blocked["urls"] = Json::array();
  for (const auto& url : left_out) {
    // The pattern's "*" is a wildcard; an address holding one is blocked a little wider.
    blocked["urls"].push_back(url);
  }
  auto block = render::cdp_call(session, "Network.setBlockedURLs", std::move(blocked));
  co_await std::move(block);
}

boost::asio::awaitable<render::RenderingSession> open_job_page(std::string url, std::uint32_t width,
                                                               std::uint32_t height, double scale) {
  auto launch = render::launch_renderer();
  render::RenderingSession session = co_await std::move(launch);
  std::exception_ptr failure;
  try {
    auto open = open_job_page_in(session, std::move(url), width, height, scale);
    co_await std::move(open);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto end = end_job_session(session);
    co_await std::move(end);
    std::rethrow_exception(failure);
  }
  co_return session;
}

boost::asio::awaitable<void> end_job_session(render::RenderingSession& session) {
  if (!session.live()) co_return;
  try {
    auto close = render::close_browser_in_pool(session);
    co_await std::move(close);
  } catch (...) {
    render::close_browser(session);
  }
}

}  // namespace morvane::render_jobs
