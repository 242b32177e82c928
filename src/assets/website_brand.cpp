// Brand reading from a company's own home page, by plain text scanning (no HTML parser): the
// title, the theme colour and share image from meta tags, every 3- or 6-digit colour code and
// every "family=" web-font name in the page text, and the touch icon or favicon, which is saved.
// The scanning is deliberately literal (case-sensitive, double-quoted attributes only), so what
// it finds is predictable from the page text alone.
#include <algorithm>
#include <chrono>
#include <vector>

#include "assets/asset_files.hpp"
#include "assets/brand.hpp"
#include "assets/requests.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

namespace morvane::assets {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text after the first `marker` in `piece` up to the next double quote (or the end).
std::optional<std::string> quoted_after(std::string_view piece, std::string_view marker) {
  auto at = piece.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = piece.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find('"')));
}

Json title_of(std::string_view page) {
  auto at = page.find("<title>");
  if (at == std::string_view::npos) return Json();
  auto rest = page.substr(at + 7);
  rest = rest.substr(0, rest.find("<title>"));
  rest = rest.substr(0, rest.find("</title>"));
  return text::trim_white_space(rest);
}

Json colours_of(std::string_view page) {
  std::vector<std::string> found;
  std::size_t at = page.find('#');
  while (at != std::string_view::npos) {
    std::size_t start = at + 1;
    std::size_t end = start;
    while (end < page.size() && is_hex(page[end])) ++end;
    std::size_t len = end - start;
    if (len == 3 || len == 6) {
      std::string code = text::ascii_lower(page.substr(start, len));
      if (std::find(found.begin(), found.end(), code) == found.end()) found.push_back(code);
    }
    at = page.find('#', start);
  }
  Json out = Json::array();
  for (std::size_t i = 0; i < found.size() && i < 16; ++i) out.push_back("#" + found[i]);
  return out;
}

Json fonts_of(std::string_view page) {
  Json out = Json::array();
  const std::string_view marker = "family=";
  std::size_t at = page.find(marker);
  while (at != std::string_view::npos) {
    auto piece = page.substr(at + marker.size());
    auto next = piece.find(marker);
    if (next != std::string_view::npos) piece = piece.substr(0, next);
    std::string name(piece.substr(0, piece.find_first_of("&\"':")));
    std::replace(name.begin(), name.end(), '+', ' ');
    out.push_back(std::move(name));
    at = page.find(marker, at + marker.size());
  }
  return out;
}

std::string absolute_icon(const std::string& value, std::string_view domain) {
  if (value.size() >= 4 && value.rfind("http", 0) == 0) return value;
  if (value.size() >= 2 && value.rfind("//", 0) == 0) return "https:" + value;
  std::string_view rest(value);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return "https://" + std::string(domain) + "/" + std::string(rest);
}

}  // namespace

std::optional<std::string> tag_value(std::string_view page, std::string_view tag,
                                     std::string_view key) {
  std::size_t start = 0;
  while (start <= page.size()) {
    std::size_t next = page.find('<', start);
    std::string_view piece = page.substr(start, next == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : next - start);
    if (piece.size() >= 4 && piece.substr(0, 4) == tag &&
        piece.find(key) != std::string_view::npos) {
      if (auto v = quoted_after(piece, "content=\"")) return v;
      return quoted_after(piece, "href=\"");
    }
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return std::nullopt;
}

SiteReading read_site_text(std::string_view page, std::string_view domain) {
  SiteReading out;
  Json theme = Json();
  if (auto v = tag_value(page, "meta", "theme-color")) theme = *v;
  Json share = Json();
  if (auto v = tag_value(page, "meta", "og:image")) share = *v;
  Json brand = Json::object();
  brand["name"] = title_of(page);
  brand["theme_color"] = theme;
  brand["share_image"] = share;
  brand["logo"] = nullptr;
  brand["colors_in_page"] = colours_of(page);
  brand["fonts"] = fonts_of(page);
  brand["source"] = "https://" + std::string(domain) + " (connect Brandfetch for the official brand kit)";
  out.brand = std::move(brand);
  auto icon = tag_value(page, "link", "apple-touch-icon");
  if (!icon) icon = tag_value(page, "link", "icon");
  if (icon) out.icon_url = absolute_icon(*icon, domain);
  return out;
}

boost::asio::awaitable<Json> read_site_brand(std::filesystem::path project, std::string domain) {
  // The website and the icon it names are outside addresses: neither they nor their redirects
  // may reach this machine or a private network (whose answers would be saved into the project).
  net::HttpRequest site;
  site.url = "https://" + domain;
  site.headers = {{"User-Agent", "Mozilla/5.0 Morvane"}};
  site.public_addresses_only = true;
  site.public_only_what = "the brand lookup";
  auto asking = net::send_with_headers(std::move(site), {}, std::chrono::seconds(120));
  net::HttpReply reply = co_await std::move(asking);
  // Whatever the status, the body is read like any page.
  std::string page = text::utf8_lossy(reply.body);
  SiteReading reading = read_site_text(page, domain);
  if (reading.icon_url) {
    try {
      auto fetching = http_get_public_bytes(*reading.icon_url);
      std::string bytes = co_await std::move(fetching);
      std::string ext = reading.icon_url->find(".svg") != std::string::npos ? "svg" : "png";
      reading.brand["logo"] = save_asset(project, asset_slug(domain) + "-icon", ext, bytes);
    } catch (const Error&) {
      // An icon that can't be had or saved leaves "logo" null; the reading stands.
    }
  }
  co_return std::move(reading.brand);
}

}  // namespace morvane::assets
