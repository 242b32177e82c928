// Slack: the external upload flow with the user's bot token. Ask for an upload address, send the
// picture's bytes there, then complete the upload into the channel with a comment.
#include <system_error>

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "handoff/handoff.hpp"
#include "handoff/requests.hpp"

namespace morvane::handoff {

namespace {

// Slack answers 200 with `ok`; a refusal names itself in `error`.
Json slack_reply(const std::string& body) { return json::parse(body).value_or(Json()); }

bool slack_ok(const Json& reply) {
  return reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
         reply["ok"].get<bool>();
}

std::string slack_field(const Json& reply, std::string_view key) {
  return reply.is_object() ? json::text_member(reply, key).value_or("") : std::string();
}

}  // namespace

boost::asio::awaitable<std::string> share_to_slack(fs::path picture, std::string project_name,
                                                   std::string channel,
                                                   std::optional<std::string> published) {
  auto secret_op = require_secret("slack", "Slack");
  std::string token = co_await std::move(secret_op);
  std::error_code ec;
  std::uintmax_t length = fs::file_size(picture, ec);
  if (ec) throw Error(picture.string() + ": " + os_error_text(ec));
  std::string file_name = project_slug(project_name) + ".png";
  std::string api = endpoints::base(endpoints::Key::slack_api);

  std::vector<net::FormField> fields = {net::FormField::text("filename", file_name),
                                        net::FormField::text("length", std::to_string(length))};
  auto ask_op = net::post_form(api + "/api/files.getUploadURLExternal", bearer_headers(token),
                               std::move(fields), {"Authorization"});
  net::HttpReply asked = co_await std::move(ask_op);
  Json first = slack_reply(asked.body);
  if (!slack_ok(first)) {
    std::string error = slack_field(first, "error");
    throw Error("Slack: " + (error.empty() ? std::string("upload refused") : error));
  }
  std::string upload_url = slack_field(first, "upload_url");
  std::string file_id = slack_field(first, "file_id");

  // The upload address is Slack's own; the token never goes there. Its reply is not read: a
  // refused upload shows in the completion's answer.
  net::HeaderList upload_headers = {{"Content-Type", "application/octet-stream"}};
  auto upload_op = net::http_request("POST", upload_url, std::move(upload_headers), picture);
  co_await std::move(upload_op);

  std::string comment = published ? "*" + project_name + "* \u00B7 <" + *published +
                                        "|Open the design>"
                                  : "*" + project_name + "* from Morvane";
  Json file = Json::object();
  file["id"] = file_id;
  file["title"] = project_name;
  Json body = Json::object();
  body["files"] = Json::array({file});
  body["channel_id"] = channel;
  body["initial_comment"] = comment;
  TempFile body_file(write_json_temp_file(body));
  net::HeaderList headers = bearer_headers(token);
  headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  auto complete_op = net::http_request("POST", api + "/api/files.completeUploadExternal",
                                       std::move(headers), body_file.path, {"Authorization"});
  net::HttpReply completed = co_await std::move(complete_op);
  Json reply = slack_reply(completed.body);
  if (!slack_ok(reply)) {
    std::string error = slack_field(reply, "error");
    throw Error("Slack: " + (error.empty() ? std::string("couldn't post") : error));
  }
  if (reply.contains("files") && reply["files"].is_array() && !reply["files"].empty()) {
    if (auto link = json::text_member(reply["files"][0], "permalink")) co_return *link;
  }
  co_return endpoints::base(endpoints::Key::slack_web);
}

}  // namespace morvane::handoff
