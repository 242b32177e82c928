// Miro: a picture of a page added to the user's board, or to a new board named after the project.
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "handoff/handoff.hpp"
#include "handoff/requests.hpp"

namespace morvane::handoff {

// Runs in two steps: settle on a board id, then upload the picture to that board. require_secret
// is awaited before either, so a call with no stored key ends before a board is made.
boost::asio::awaitable<std::string> share_to_miro(fs::path picture, std::string project_name,
                                                  std::optional<std::string> board_id) {
  auto secret_op = require_secret("miro", "Miro");
  std::string token = co_await std::move(secret_op);
  std::string api = endpoints::base(endpoints::Key::miro_api);

  std::string board;
  // Trimming only decides whether the id counts as given. A missing id and one of nothing but
  // white space both lead to a new board.
  if (board_id && !text::trim_white_space(*board_id).empty()) {
    board = *board_id;  // as stored: a stray space reaches Miro, which refuses it
  } else {
    Json request = Json::object();
    request["name"] = project_name;
    // Declared in this block so that the body file outlives the awaited request that reads it.
    TempFile body_file(write_json_temp_file(request));
    net::HeaderList headers = bearer_headers(token);
    headers.emplace_back("Content-Type", "application/json");
    auto create_op = net::http_request("POST", api + "/v2/boards", std::move(headers),
                                       body_file.path, {"Authorization"});
    net::HttpReply created = co_await std::move(create_op);
    Json reply = check_service_reply(created.status, created.body, "Creating the Miro board");
    board = reply.is_object() ? json::text_member(reply, "id").value_or("") : std::string();
  }

  Json data = Json::object();
  data["title"] = project_name;
  std::vector<net::FormField> fields = {net::FormField::file("resource", picture),
                                        net::FormField::text("data", json::compact(data))};
  auto upload_op = net::post_form(api + "/v2/boards/" + path_piece(board) + "/images",
                                  bearer_headers(token), std::move(fields), {"Authorization"});
  net::HttpReply uploaded = co_await std::move(upload_op);
  // Called for its check alone: a status outside 2xx throws here, so no address is returned for a
  // picture Miro refused.
  check_service_reply(uploaded.status, uploaded.body, "Uploading to Miro");

  // An "=" in the id is escaped for the web address, so "abc=" is shown as "abc%3D".
  std::string shown;
  for (char c : board) {
    if (c == '=') shown += "%3D";
    else shown.push_back(c);
  }
  co_return endpoints::base(endpoints::Key::miro_web) + "/app/board/" + shown + "/";
}

}  // namespace morvane::handoff
