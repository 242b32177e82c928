// Brand lookup by domain. The domain is normalised (white space trimmed, every leading
// "https://", then every leading "http://", and every trailing "/" removed; nothing else). With a
// Brandfetch key the brand record comes from Brandfetch ("/v2/brands/<domain percent-encoded>",
// "Authorization: Bearer <key>"), and a failed request fails the lookup; without one the
// company's home page ("https://<domain>") is read by plain text scanning. The logo (Brandfetch)
// or touch icon / favicon (website) is downloaded and saved under assets/ as "<slug>-logo" or
// "<slug>-icon"; a logo that can't be had or saved gives "logo" null, never a failure. Only http
// and https addresses are downloaded.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::assets {

std::string normalise_domain(std::string_view domain);

// The value of the first tag piece that starts with `tag` (exactly four characters) and mentions
// `key`: its content="..." value, else its href="..." value, else nothing.
std::optional<std::string> tag_value(std::string_view page, std::string_view tag,
                                     std::string_view key);

// What the home page's text shows, without the icon: the website form of the result with "logo"
// null, and the icon's address (absolute) when the page names one.
struct SiteReading {
  Json brand;
  std::optional<std::string> icon_url;
};
SiteReading read_site_text(std::string_view page, std::string_view domain);

// The website form: {"name", "theme_color", "share_image", "logo", "colors_in_page", "fonts",
// "source"}. Fails only when the page can't be had.
boost::asio::awaitable<Json> read_site_brand(std::filesystem::path project, std::string domain);

// The Brandfetch form {"name", "description", "logo", "colors", "fonts", "source"} or the
// website form.
boost::asio::awaitable<Json> fetch_brand(std::filesystem::path project, std::string domain);

}  // namespace morvane::assets
