// Wikimedia Commons image search: openly licensed bitmap files, no key needed. One GET to the
// Commons API with the program's own User-Agent; the pages come back as photo records in the
// search's rank order.
#include <algorithm>
#include <limits>
#include <vector>

#include "assets/providers_internal.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

namespace morvane::assets::detail {

namespace {

// A missing, non-integer or too large index gives 0, which sorts ahead of positive ranks. The
// unsigned case is tested first because is_number_integer is also true for unsigned numbers, and a
// value above the int64 maximum wouldn't fit the plain conversion.
std::int64_t rank_of(const Json& page) {
  const Json* index = json::member(page, "index");
  if (index == nullptr) return 0;
  if (index->is_number_unsigned()) {
    auto v = index->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(v);
  }
  if (index->is_number_integer()) return index->get<std::int64_t>();
  return 0;
}

}  // namespace

// Form encoding, unlike percent_encode, turns a space into "+": "a b&c" becomes "a+b%26c".
std::string form_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Bytes above 127 may be negative as char, and the shift below would then index outside the
    // hex table. Byte C3 gives 12 and 3, so "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Takes the field object, not its text: a missing or non-string "value" gives an empty string. A
// value of "<b>Ann</b> " gives "Ann". Entities such as "&amp;" stay as they are, a ">" outside a
// tag is dropped, and a "<" that is never closed drops the rest.
std::string strip_tags(const Json& field) {
  const Json* value = json::member(field, "value");
  if (value == nullptr || !value->is_string()) return {};
  const std::string& in = value->get_ref<const std::string&>();
  std::string out;
  bool in_tag = false;
  for (char c : in) {
    if (in_tag) {
      if (c == '>') in_tag = false;
    } else if (c == '<') {
      in_tag = true;
    } else if (c != '>') {
      out += c;
    }
  }
  return text::trim_white_space(out);
}

Json wikimedia_records(const Json& reply) {
  const Json* pages = json::member(reply, "query");
  pages = pages ? json::member(*pages, "pages") : nullptr;
  std::vector<std::pair<std::int64_t, Json>> ranked;
  if (pages != nullptr && pages->is_object()) {
    // The pages are an object keyed by id, so their order here says nothing about rank; each
    // record is stored with its rank and sorted afterwards.
    for (const auto& [id, page] : pages->items()) {
      const Json* infos = json::member(page, "imageinfo");
      if (infos == nullptr || !infos->is_array() || infos->empty()) continue;
      const Json& info = (*infos)[0];
      Json url = copy_at(info, {"thumburl"});
      // The scaled picture is preferred and the full file is the fallback; a page with neither
      // address is left out.
      if (!url.is_string()) url = copy_at(info, {"url"});
      if (!url.is_string()) continue;
      const Json* meta = json::member(info, "extmetadata");
      // Stands in for absent metadata without a copy; being static, it outlives the reference m.
      // Title, credit and license then come out as empty strings.
      static const Json none;
      const Json& m = meta ? *meta : none;
      Json r = Json::object();
      r["url"] = url;
      r["width"] = copy_at(info, {"thumbwidth"});
      r["height"] = copy_at(info, {"thumbheight"});
      r["title"] = strip_tags(copy_at(m, {"ObjectName"}));
      r["credit"] = strip_tags(copy_at(m, {"Artist"}));
      r["license"] = strip_tags(copy_at(m, {"LicenseShortName"}));
      r["source"] = copy_at(info, {"descriptionurl"});
      ranked.emplace_back(rank_of(page), std::move(r));
    }
  }
  // Ranks 3, 1, 2 come out as 1, 2, 3; the stable sort keeps pages of equal rank in the order they
  // were read.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [rank, r] : ranked) out.push_back(std::move(r));
  return out;
}

std::string wikimedia_url(std::string_view query, std::uint64_t count) {
  // The limit stays within 1 to 20: 0 asks for 1, 7 for 7 and 50 for 20.
  std::uint64_t limit = count == 0 ? 1 : std::min<std::uint64_t>(count, 20);
  // The filter word is joined to the query before encoding, so "red fox" is sent as
  // "red+fox+filetype%3Abitmap". iiurlwidth makes the API add the thumb fields, and the metadata
  // filter must name the fields that wikimedia_records reads.
  return endpoints::base(endpoints::Key::wikimedia_commons_api) +
         "/w/api.php?action=query&format=json&generator=search&gsrsearch=" +
         form_encode(std::string(query) + " filetype:bitmap") + "&gsrnamespace=6&gsrlimit=" +
         std::to_string(limit) +
         "&prop=imageinfo&iiprop=url|size|extmetadata&iiurlwidth=1600"
         "&iiextmetadatafilter=Artist|LicenseShortName|ObjectName";
}

boost::asio::awaitable<Json> wikimedia_search(std::string query, std::uint64_t count) {
  std::string agent =
      "Morvane/0.1 (design studio; " + endpoints::base(endpoints::Key::product_page) + ")";
  net::HeaderList headers = {{"User-Agent", agent}};
  auto asking = net::http_request("GET", wikimedia_url(query, count), std::move(headers));
  net::HttpReply reply = co_await std::move(asking);
  // The status is not looked at: an error object in JSON is simply a reply without pages.
  auto parsed = json::parse(reply.body);
  // json::parse gives no reason for a failure, so the body is parsed again with the throwing
  // parser just to put its message into the error.
  if (!parsed) {
    try {
      (void)Json::parse(reply.body);
    } catch (const std::exception& e) {
      throw Error("Wikimedia Commons didn't answer", {exception_words(e)});
    }
    throw Error("Wikimedia Commons didn't answer");
  }
  co_return wikimedia_records(*parsed);
}

}  // namespace morvane::assets::detail
