// Font search over the Google Fonts catalogue, kept in a cache file shared by every tool server
// of the user: <application data>/harness/google-fonts.json, fresh for seven days (by its
// modification time; one in the future is stale). A stale or missing cache is downloaded again;
// only a 2xx answer whose text (without its ")]}'" guards and surrounding white space) starts with
// "{" replaces it, written atomically so a reader in another process never sees half a file.
//
// Errors: the download's transport error; the cache write's file-system error; "couldn't load
// the Google Fonts catalog" (with the cause) when there is no cache to read; "bad font catalog"
// when it is no JSON or has no "familyMetadataList" array.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::assets {

// The cache file's path (relative to the working folder when there is no data folder).
std::filesystem::path font_cache_path();

// The parsed catalogue, from the cache file or a fresh download into it.
boost::asio::awaitable<Json> load_font_catalog(std::filesystem::path cache);

// The font records of the families matching the query (family or designer, any case) and the
// category (any case, spaces as "-"), most popular first, at most `count` held to 1..40.
Json find_fonts(const Json& catalog, std::optional<std::string> query,
                std::optional<std::string> category, std::uint64_t count);

// load_font_catalog on font_cache_path(), then find_fonts.
boost::asio::awaitable<Json> search_fonts(std::optional<std::string> query,
                                          std::optional<std::string> category,
                                          std::uint64_t count);

}  // namespace morvane::assets
