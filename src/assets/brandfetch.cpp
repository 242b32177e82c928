// Brand lookup: the domain's normalisation, the choice between Brandfetch and the website, and
// the Brandfetch brand record with its first logo.
#include "account/credentials.hpp"
#include "assets/asset_files.hpp"
#include "assets/brand.hpp"
#include "assets/providers_internal.hpp"
#include "assets/requests.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::assets {

namespace {

using detail::copy_at;

// The download address of the first logo entry: its first SVG format, else its first format.
std::optional<std::string> logo_source(const Json& brand) {
  const Json* logos = json::member(brand, "logos");
  if (logos == nullptr || !logos->is_array() || logos->empty()) return std::nullopt;
  const Json* formats = json::member((*logos)[0], "formats");
  if (formats == nullptr || !formats->is_array() || formats->empty()) return std::nullopt;
  const Json* chosen = &(*formats)[0];
  for (const Json& f : *formats) {
    const Json* format = json::member(f, "format");
    if (format != nullptr && format->is_string() && *format == "svg") {
      chosen = &f;
      break;
    }
  }
  return json::text_member(*chosen, "src");
}

Json pairs(const Json& list, const char* first, const char* second) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& entry : list) {
    Json o = Json::object();
    o[first] = copy_at(entry, {first});
    o[second] = copy_at(entry, {second});
    out.push_back(std::move(o));
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string normalise_domain(std::string_view domain) {
  std::string d = text::trim_white_space(domain);
  std::string_view v(d);
  while (v.rfind("https://", 0) == 0) v.remove_prefix(8);
  while (v.rfind("http://", 0) == 0) v.remove_prefix(7);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

boost::asio::awaitable<Json> fetch_brand(std::filesystem::path project, std::string domain) {
  std::string host = normalise_domain(domain);
  // A NUL would end the address where the request is made: the lookup would be for the part
  // before it, another domain than the one asked for.
  if (host.find('\0') != std::string::npos) throw Error("a domain can't hold a NUL character");
  auto looking = account::get_secret("brandfetch");
  std::optional<std::string> key = co_await std::move(looking);
  if (!key) {
    auto reading = read_site_brand(std::move(project), std::move(host));
    co_return co_await std::move(reading);
  }
  std::string url =
      endpoints::base(endpoints::Key::brandfetch_api) + "/v2/brands/" + percent_encode(host);
  HeaderList headers = {{"Authorization", "Bearer " + *key}};
  auto asking = http_get_json(std::move(url), std::move(headers));
  Json brand = co_await std::move(asking);

  Json logo;
  if (auto src = logo_source(brand)) {
    try {
      // The address comes from the service's reply: it may not lead to this machine or a
      // private network, whose answer would be saved into the project.
      auto fetching = http_get_public_bytes(*src);
      std::string bytes = co_await std::move(fetching);
      std::string ext = ends_with(*src, ".svg") ? "svg" : "png";
      logo = save_asset(project, asset_slug(host) + "-logo", ext, bytes);
    } catch (const Error&) {
      logo = nullptr;  // a logo that can't be had or saved leaves the rest of the brand
    }
  }

  Json out = Json::object();
  out["name"] = copy_at(brand, {"name"});
  out["description"] = copy_at(brand, {"description"});
  out["logo"] = logo;
  out["colors"] = pairs(copy_at(brand, {"colors"}), "hex", "type");
  out["fonts"] = pairs(copy_at(brand, {"fonts"}), "name", "type");
  out["source"] = "Brandfetch";
  co_return out;
}

}  // namespace morvane::assets
