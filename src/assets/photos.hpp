// Photo search: Unsplash and Pexels (with the user's keys, when connected) and Wikimedia Commons
// (always), asked at once. Each provider has 10 seconds from the start, its credential lookup
// included; a provider still busy then is abandoned (its request is cancelled, a late answer
// ignored) and counts as empty, so a call takes at most about 10 seconds. No failure of a
// provider reaches the caller: a missing key, a failed request, an error status or an odd reply
// only empties that provider's list. Nothing is stored.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::assets {

// The three lists (JSON arrays of photo records), by provider.
struct PhotoLists {
  Json unsplash;
  Json pexels;
  Json wikimedia;
};

// Runs the three searches side by side, each bounded by `limit`. Never fails.
boost::asio::awaitable<PhotoLists> find_photos(std::string query, std::uint64_t count,
                                               std::chrono::milliseconds limit =
                                                   std::chrono::seconds(10));

// All Unsplash records, all Pexels records, then Wikimedia Commons records up to `count` in all.
Json merge_photos(const PhotoLists& lists, std::uint64_t count);

// The photo records `search_photos` answers: find_photos, then merge_photos.
boost::asio::awaitable<Json> search_photos(std::string query, std::uint64_t count);

}  // namespace morvane::assets
