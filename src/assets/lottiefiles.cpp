// LottieFiles' public GraphQL search.
#include <algorithm>

#include "assets/animations.hpp"
#include "assets/providers_internal.hpp"
#include "assets/requests.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"

namespace morvane::assets {

// Writing the words as JSON adds the quotes and escapes inner ones: say "hi" goes in as "say
// \"hi\"", so a quote in the words can't end the argument early.
std::string lottie_query(const std::string& words, std::uint64_t first) {
  return "query { searchPublicAnimations(query: " + json::compact(Json(words)) +
         ", first: " + std::to_string(first) +
         ") { edges { node { name jsonUrl lottieUrl gifUrl createdBy { username } } } } }";
}

Json read_lottie_results(const Json& edges) {
  using detail::copy_at;
  Json out = Json::array();
  if (!edges.is_array()) return out;
  for (const Json& edge : edges) {
    // An edge without a node still yields a record, with every field null, so the output has as
    // many records as there are edges.
    Json node = copy_at(edge, {"node"});
    Json r = Json::object();
    r["name"] = copy_at(node, {"name"});
    r["json"] = copy_at(node, {"jsonUrl"});
    r["lottie"] = copy_at(node, {"lottieUrl"});
    r["preview"] = copy_at(node, {"gifUrl"});
    r["credit"] = copy_at(node, {"createdBy", "username"});
    out.push_back(std::move(r));
  }
  return out;
}

boost::asio::awaitable<Json> search_animations(std::string query, std::uint64_t count) {
  // A count of 0 asks for 1 and 50 asks for 20.
  std::uint64_t first = std::clamp<std::uint64_t>(count, 1, 20);
  Json body = Json::object();
  body["query"] = lottie_query(query, first);
  auto posting = http_post_json({}, endpoints::base(endpoints::Key::lottiefiles_graphql) + "/2022-08",
                                std::move(body));
  HttpReply reply = co_await std::move(posting);
  // Tested before parsing, so a refusal is reported as an error and not as an empty result.
  if (reply.status < 200 || reply.status > 299) throw provider_error_text(reply, "LottieFiles");
  // A 2xx body that isn't JSON becomes null; no edges are found in it and the search answers an
  // empty array.
  Json parsed = json::parse(reply.body).value_or(Json());
  co_return read_lottie_results(detail::copy_at(parsed, {"data", "searchPublicAnimations", "edges"}));
}

}  // namespace morvane::assets
