// Animation search on LottieFiles: one GraphQL POST ("/2022-08") for public animations, the
// search words written into the document as a JSON string literal (never raw), count held to
// 1..20. Answers a JSON array of {"name", "json", "lottie", "preview", "credit"}, as many as the
// service returned. Fails with the request's error, or with "LottieFiles refused the request
// (HTTP <status>): <message>" for a status outside 2xx.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::assets {

// The GraphQL document for the words and the count (already held to 1..20).
std::string lottie_query(const std::string& words, std::uint64_t first);

// One record per edge, from the edge's "node" (null for every missing value).
Json read_lottie_results(const Json& edges);

boost::asio::awaitable<Json> search_animations(std::string query, std::uint64_t count);

}  // namespace morvane::assets
