// Vercel: the project's site files sent inline in one production deployment without a framework
// or build step, then polled until Vercel reports it ready or failed, or the wait runs out.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "handoff/handoff.hpp"
#include "handoff/requests.hpp"

namespace morvane::handoff {

namespace {

constexpr int kPolls = 60;

std::string field(const Json& value, std::string_view key) {
  return value.is_object() ? json::text_member(value, key).value_or("") : std::string();
}

// The deployment body, with every readable site file inline in base64.
Json deployment_body(const fs::path& folder, const std::string& name) {
  Json files = Json::array();
  const files::UserFolder project = files::UserFolder::open(folder);
  for (const SiteFile& f : collect_site_files(folder)) {
    // Beneath the project, never through a link put there since it was listed, bounded.
    std::optional<std::string> bytes = project.read_or_none(f.relative, kMaxSiteFileBytes);
    if (!bytes) continue;  // an unreadable file is left out
    Json entry = Json::object();
    entry["file"] = f.relative;
    entry["data"] = text::base64_encode(*bytes);
    entry["encoding"] = "base64";
    files.push_back(std::move(entry));
  }
  bool has_index = false;
  for (const Json& entry : files) has_index = has_index || entry["file"] == "index.html";
  if (!has_index) throw Error("the project needs an index.html to publish");
  Json settings = Json::object();
  for (const char* key : {"framework", "buildCommand", "installCommand", "outputDirectory"}) {
    settings[key] = nullptr;
  }
  Json body = Json::object();
  body["name"] = project_slug(name);
  body["files"] = std::move(files);
  body["target"] = "production";
  body["projectSettings"] = std::move(settings);
  return body;
}

}  // namespace

boost::asio::awaitable<std::string> share_to_vercel(fs::path project_folder,
                                                    std::string project_name) {
  auto secret_op = require_secret("vercel", "Vercel");
  std::string token = co_await std::move(secret_op);
  auto prepare = core::run_blocking([project_folder, project_name] {
    return write_json_temp_file(deployment_body(project_folder, project_name));
  });
  TempFile body_file(co_await std::move(prepare));
  std::string api = endpoints::base(endpoints::Key::vercel_api);

  net::HeaderList headers = bearer_headers(token);
  headers.emplace_back("Content-Type", "application/json");
  auto deploy_op = net::http_request("POST", api + "/v13/deployments?skipAutoDetectionConfirmation=1",
                                     std::move(headers), body_file.path, {"Authorization"});
  net::HttpReply deployed = co_await std::move(deploy_op);
  Json deployment = check_service_reply(deployed.status, deployed.body, "Vercel deploy");
  std::string id = field(deployment, "id");

  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (int poll = 0; poll < kPolls; ++poll) {
    auto poll_op = net::http_request("GET", api + "/v13/deployments/" + path_piece(id),
                                     bearer_headers(token), std::nullopt, {"Authorization"});
    net::HttpReply polled = co_await std::move(poll_op);
    Json state = json::parse(polled.body).value_or(Json());
    std::string ready = field(state, "readyState");
    if (ready == "READY") {
      if (state.contains("alias") && state["alias"].is_array() && !state["alias"].empty() &&
          state["alias"][0].is_string()) {
        co_return "https://" + state["alias"][0].get<std::string>();
      }
      co_return "https://" + field(state, "url");
    }
    if (ready == "ERROR" || ready == "CANCELED") {
      throw Error("Vercel couldn't build the deployment");
    }
    timer.expires_after(std::chrono::seconds(2));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return "https://" + field(deployment, "url");
}

}  // namespace morvane::handoff
