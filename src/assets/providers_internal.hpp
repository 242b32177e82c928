// Private to the assets room: the providers behind the facades, one file each, and the readers
// of their replies (named here so the unit tests can feed them replies).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>

#include "core/json.hpp"

namespace morvane::assets::detail {

// A copy of the value at the path of object members, null when a step is missing or not an
// object.
Json copy_at(const Json& value, std::initializer_list<std::string_view> path);

// Unsplash (unsplash.cpp): nothing without a key or on any failure.
Json unsplash_record(const Json& result);
boost::asio::awaitable<std::optional<Json>> search_unsplash(std::string query, std::uint64_t count);

// Pexels (pexels.cpp): nothing without a key or on any failure.
Json pexels_record(const Json& result);
boost::asio::awaitable<std::optional<Json>> search_pexels(std::string query, std::uint64_t count);

// Wikimedia Commons (wikimedia_commons.cpp): the records in search-rank order, or an Error.
std::string form_encode(std::string_view text);
std::string strip_tags(const Json& field);
Json wikimedia_records(const Json& reply);
std::string wikimedia_url(std::string_view query, std::uint64_t count);
boost::asio::awaitable<Json> wikimedia_search(std::string query, std::uint64_t count);

}  // namespace morvane::assets::detail
