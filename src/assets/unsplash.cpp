// Unsplash photo search with the user's own key ("Authorization: Client-ID <key>").
#include <algorithm>

#include "account/credentials.hpp"
#include "assets/providers_internal.hpp"
#include "assets/requests.hpp"
#include "core/endpoints.hpp"

namespace morvane::assets::detail {

// Walks by pointer and copies only the value reached, so the larger objects on the way are not
// copied. An empty path gives a copy of the whole value.
Json copy_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view key : path) {
    at = json::member(*at, key);
    if (at == nullptr) return Json();
  }
  return *at;
}

// Members missing from the result become null in the record, so the set of keys is the same for
// each photo.
Json unsplash_record(const Json& result) {
  Json raw = copy_at(result, {"urls", "raw"});
  Json r = Json::object();
  r["url"] = (raw.is_string() ? raw.get<std::string>() : std::string()) + "&w=1600";
  r["width"] = copy_at(result, {"width"});
  r["height"] = copy_at(result, {"height"});
  r["title"] = copy_at(result, {"alt_description"});
  r["credit"] = copy_at(result, {"user", "name"});
  r["credit_url"] = copy_at(result, {"user", "links", "html"});
  r["license"] = "Unsplash License";
  r["source"] = "Unsplash";
  return r;
}

boost::asio::awaitable<std::optional<Json>> search_unsplash(std::string query,
                                                            std::uint64_t count) {
  auto looking = account::get_secret("unsplash");
  std::optional<std::string> key = co_await std::move(looking);
  // Without a key the search ends before any request is made.
  if (!key) co_return std::nullopt;
  std::string url = endpoints::base(endpoints::Key::unsplash_api) + "/search/photos?query=" +
                    percent_encode(query) + "&per_page=" +
                    std::to_string(std::min<std::uint64_t>(count, 20));
  Json reply;
  try {
    HeaderList headers = {{"Authorization", "Client-ID " + *key}};
    auto asking = http_get_json(std::move(url), std::move(headers));
    reply = co_await std::move(asking);
  } catch (const Error&) {
    co_return std::nullopt;  // a failed provider only empties its own list
  }
  const Json* results = json::member(reply, "results");
  // A reply that isn't JSON arrives here as null and has no "results", so it ends as nothing; an
  // empty results array gives an empty list instead.
  if (results == nullptr || !results->is_array()) co_return std::nullopt;
  Json out = Json::array();
  for (const Json& r : *results) out.push_back(unsplash_record(r));
  co_return out;
}

}  // namespace morvane::assets::detail
