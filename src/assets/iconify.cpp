// Iconify: "/search?query=..&limit=..[&prefixes=..]" for the names, "/<prefix>/<name>.svg" for the
// markup. The prefix and name of an icon go into the file path percent-encoded, so a name from
// the search answer can never step out of its path segment.
#include <algorithm>

#include "assets/icons.hpp"
#include "assets/requests.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::assets {

boost::asio::awaitable<Json> search_icons(std::string query, std::optional<std::string> set,
                                          std::uint64_t count) {
  const std::uint64_t n = std::clamp<std::uint64_t>(count, 1, 24);
  const std::string base = endpoints::base(endpoints::Key::iconify_api);
  std::string url = base + "/search?query=" + percent_encode(query) + "&limit=" +
                    std::to_string(2 * n);
  if (set) url += "&prefixes=" + percent_encode(*set);
  auto searching = http_get_json(std::move(url), {});
  Json reply = co_await std::move(searching);

  std::vector<std::string> names;
  const Json* icons = json::member(reply, "icons");
  if (icons != nullptr && icons->is_array()) {
    for (const Json& icon : *icons) {
      if (names.size() >= n) break;
      if (icon.is_string()) names.push_back(icon.get<std::string>());
    }
  }

  Json out = Json::array();
  for (const std::string& name : names) {
    auto colon = name.find(':');
    if (colon == std::string::npos) continue;
    std::string file = base + "/" + percent_encode(name.substr(0, colon)) + "/" +
                       percent_encode(name.substr(colon + 1)) + ".svg";
    auto fetching = net::http_request("GET", std::move(file), {});
    HttpReply svg = co_await std::move(fetching);
    if (svg.status < 200 || svg.status > 299) continue;
    Json record = Json::object();
    record["name"] = name;
    record["svg"] = text::utf8_lossy(svg.body);
    out.push_back(std::move(record));
  }
  co_return out;
}

}  // namespace morvane::assets
