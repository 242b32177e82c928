// The Google Fonts catalogue ("/metadata/fonts") and its cache file, the family filter, the
// popularity order and the font records with their stylesheet links ("/css2?family=...").
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "assets/fonts.hpp"
#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"

namespace morvane::assets {

namespace fs = std::filesystem;

namespace {

// The most of the cached font catalog read back.
constexpr std::size_t kMaxCatalogBytes = std::size_t{64} << 20;

constexpr long long kFreshSeconds = 604800;  // seven days

// The root locale keeps the result the same whatever the user's language is; Turkish rules, for
// one, would lower "I" to a dotless letter and break the matching.
std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Applied to both the wanted category and the catalogue's own, so "Sans Serif" and "sans-serif"
// meet as "sans-serif".
std::string category_key(std::string_view text) {
  std::string out = unicode_lower(text);
  std::replace(out.begin(), out.end(), ' ', '-');
  return out;
}

std::string text_or_empty(const Json& entry, std::string_view key) {
  return json::text_member(entry, key).value_or("");
}

// A file that can't be examined, a missing one included, counts as stale and so leads to a
// download.
bool fresh(const fs::path& cache) {
  struct stat st {};
  if (::stat(cache.c_str(), &st) != 0) return false;
  auto now = std::chrono::system_clock::now();
  auto modified = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // Without this test a future time would give a negative age, which passes the comparison below,
  // and the cache would stay fresh until the clock caught up.
  if (modified > now) return false;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
  // The age is cut to whole seconds: 604799.9 seconds counts as 604799 and is fresh, while exactly
  // 604800 is stale.
  return age < kFreshSeconds;
}

// The answer as text without its leading ")]}'" guards and the white space around it.
std::string clean_catalog(std::string_view body) {
  // The converted text needs a variable of its own because the view below points into it.
  std::string text = text::utf8_lossy(body);
  std::string_view rest(text);
  while (rest.substr(0, 4) == ")]}'") rest.remove_prefix(4);
  return text::trim_white_space(rest);
}

// Sort key where a smaller number means more popular. A missing or non-integer value gets the
// largest key, so such families go to the end instead of being dropped.
std::int64_t popularity_key(const Json& entry) {
  const Json* p = json::member(entry, "popularity");
  constexpr auto last = std::numeric_limits<std::int64_t>::max();
  if (p == nullptr) return last;
  if (p->is_number_unsigned()) {
    auto v = p->get<std::uint64_t>();
    // A plain cast of such a value could turn negative and put the family first.
    return v > static_cast<std::uint64_t>(last) ? last : static_cast<std::int64_t>(v);
  }
  if (p->is_number_integer()) return p->get<std::int64_t>();
  return last;
}

Json font_record(const Json& entry) {
  Json r = Json::object();
  std::string family = text_or_empty(entry, "family");
  r["family"] = family;
  const Json* category = json::member(entry, "category");
  r["category"] = category ? *category : Json();
  Json weights = Json::array();
  const Json* styles = json::member(entry, "fonts");
  if (styles != nullptr && styles->is_object()) {
    for (const auto& [style, value] : styles->items()) {
      // Style keys ending in "i" are the italics: from "400", "400i" and "700" only "400" and
      // "700" are kept as weights.
      if (style.empty() || style.back() != 'i') weights.push_back(style);
    }
  }
  Json axes = Json::array();
  const Json* list = json::member(entry, "axes");
  if (list != nullptr && list->is_array()) {
    for (const Json& axis : *list) {
      if (auto tag = json::text_member(axis, "tag")) axes.push_back(*tag);
    }
  }
  std::string weight_list;
  // Builds the list for the link, such as "400;700". When no upright style is found the link asks
  // for 400, while the record's "weights" stays an empty array.
  for (const Json& w : weights) weight_list += (weight_list.empty() ? "" : ";") + w.get<std::string>();
  if (weight_list.empty()) weight_list = "400";
  // Only spaces are changed for the link, "Open Sans" becoming "Open+Sans"; the record's "family"
  // keeps its spaces.
  std::string link_family = family;
  std::replace(link_family.begin(), link_family.end(), ' ', '+');
  // Moved only now because the loop that builds the link's weight list reads the array first.
  r["weights"] = std::move(weights);
  r["variable_axes"] = std::move(axes);
  const Json* popularity = json::member(entry, "popularity");
  r["popularity_rank"] = popularity ? *popularity : Json();
  r["css"] = endpoints::base(endpoints::Key::google_fonts_css) + "/css2?family=" + link_family +
             ":wght@" + weight_list + "&display=swap";
  return r;
}

}  // namespace

fs::path font_cache_path() {
  fs::path data = paths::app_data_dir().value_or(fs::path("morvane"));
  return data / "harness" / "google-fonts.json";
}

// The result is read back from the file even right after a download, so both paths share the same
// size limit and parsing. An answer that is refused, by status or by its first character, raises
// nothing here: an older cache is then used despite its age, and only a missing or unreadable file
// fails the call. A transport error is not caught and ends the call before the cache is read.
boost::asio::awaitable<Json> load_font_catalog(fs::path cache) {
  if (!fresh(cache)) {
    std::string url = endpoints::base(endpoints::Key::google_fonts_catalog) + "/metadata/fonts";
    auto fetching = net::http_request("GET", std::move(url), {});
    net::HttpReply reply = co_await std::move(fetching);
    std::string text = clean_catalog(reply.body);
    if (reply.status >= 200 && reply.status <= 299 && !text.empty() && text.front() == '{') {
      std::error_code ec;
      fs::create_directories(cache.parent_path(), ec);  // the write below reports what failed
      files::write_file_atomic(cache, text);
    }
  }
  std::string bytes;
  try {
    // The program's own cached copy, read bounded: the whole catalog is a few MiB.
    bytes = files::read_regular_file(cache, kMaxCatalogBytes);
  } catch (const Error& e) {
    // The read error's first cause is passed on when it has one, else its message.
    throw Error("couldn't load the Google Fonts catalog", {e.causes().empty() ? e.message() : e.causes().front()});
  }
  try {
    co_return Json::parse(bytes);
  } catch (const std::exception& e) {
    throw Error("bad font catalog", {exception_words(e)});
  }
}

// Filters first, then sorts, then cuts to the count, so the limit applies to the most popular
// matches and not to the first ones in the catalogue. An empty query filters nothing.
Json find_fonts(const Json& catalog, std::optional<std::string> query,
                std::optional<std::string> category, std::uint64_t count) {
  const Json* families = json::member(catalog, "familyMetadataList");
  if (families == nullptr || !families->is_array()) throw Error("bad font catalog");
  std::string q = unicode_lower(query.value_or(""));
  std::optional<std::string> cat;
  if (category) cat = category_key(*category);

  // Pointers into the caller's catalogue avoid copying large entries while sorting; they hold
  // because the catalogue isn't changed before the records are built.
  std::vector<const Json*> kept;
  for (const Json& entry : *families) {
    if (!q.empty()) {
      bool match = unicode_lower(text_or_empty(entry, "family")).find(q) != std::string::npos;
      if (!match) {
        const Json* designers = json::member(entry, "designers");
        // The designers value is searched as its JSON text, which works for whatever shape it has
        // and needs no walk through the names.
        std::string names = designers ? json::compact(*designers) : "null";
        match = unicode_lower(names).find(q) != std::string::npos;
      }
      if (!match) continue;
    }
    if (cat && category_key(text_or_empty(entry, "category")) != *cat) continue;
    kept.push_back(&entry);
  }
  // The sort is stable, so families with equal keys, among them those without a popularity, keep
  // the catalogue's order.
  std::stable_sort(kept.begin(), kept.end(), [](const Json* a, const Json* b) {
    return popularity_key(*a) < popularity_key(*b);
  });
  // A count of 0 still gives one record, and 100 gives 40.
  std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, 40));
  Json out = Json::array();
  for (std::size_t i = 0; i < kept.size() && i < n; ++i) out.push_back(font_record(*kept[i]));
  return out;
}

boost::asio::awaitable<Json> search_fonts(std::optional<std::string> query,
                                          std::optional<std::string> category,
                                          std::uint64_t count) {
  auto loading = load_font_catalog(font_cache_path());
  Json catalog = co_await std::move(loading);
  co_return find_fonts(catalog, std::move(query), std::move(category), count);
}

}  // namespace morvane::assets
