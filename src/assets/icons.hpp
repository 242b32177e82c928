// Icon search on Iconify: the search for icon names, then each icon's SVG file, one after the
// other. Answers a JSON array of {"name", "svg"}.
//
// Count is held to 1..24 and the search asks for twice as many names; a name without a colon,
// and an SVG answered outside 2xx, leave that icon out. Fails with the search's error
// ("<host> answered HTTP <status>" or the transport error), or with the transport error of any
// SVG request (nothing partial is returned).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::assets {

boost::asio::awaitable<Json> search_icons(std::string query, std::optional<std::string> set,
                                          std::uint64_t count);

}  // namespace morvane::assets
