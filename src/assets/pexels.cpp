// Pexels photo search with the user's own key (the key itself as "Authorization").
#include <algorithm>

#include "account/credentials.hpp"
#include "assets/providers_internal.hpp"
#include "assets/requests.hpp"
#include "core/endpoints.hpp"

namespace morvane::assets::detail {

// Maps one photo to the record used in the merged list; "license" and "source" are fixed texts,
// the rest is copied from the reply.
Json pexels_record(const Json& result) {
  Json r = Json::object();
  r["url"] = copy_at(result, {"src", "large2x"});
  r["width"] = copy_at(result, {"width"});
  r["height"] = copy_at(result, {"height"});
  r["title"] = copy_at(result, {"alt"});
  r["credit"] = copy_at(result, {"photographer"});
  r["credit_url"] = copy_at(result, {"photographer_url"});
  r["license"] = "Pexels License";
  r["source"] = "Pexels";
  return r;
}

// Answers nothing when there is no key, the request fails or the reply has no "photos" array, but
// an empty array when the search ran and found no photos.
boost::asio::awaitable<std::optional<Json>> search_pexels(std::string query, std::uint64_t count) {
  auto looking = account::get_secret("pexels");
  std::optional<std::string> key = co_await std::move(looking);
  if (!key) co_return std::nullopt;
  // Only the upper end is held here: a count of 50 asks for 20, and 0 is sent as 0.
  std::string url = endpoints::base(endpoints::Key::pexels_api) + "/v1/search?query=" +
                    percent_encode(query) + "&per_page=" +
                    std::to_string(std::min<std::uint64_t>(count, 20));
  Json reply;
  // Covers the request alone; an Error from the key lookup above passes to the caller.
  try {
    HeaderList headers = {{"Authorization", *key}};
    auto asking = http_get_json(std::move(url), std::move(headers));
    reply = co_await std::move(asking);
  } catch (const Error&) {
    co_return std::nullopt;  // a failed provider only empties its own list
  }
  const Json* photos = json::member(reply, "photos");
  if (photos == nullptr || !photos->is_array()) co_return std::nullopt;
  Json out = Json::array();
  for (const Json& p : *photos) out.push_back(pexels_record(p));
  co_return out;
}

}  // namespace morvane::assets::detail
