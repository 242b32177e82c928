// The release manifest and version precedence.
#include <algorithm>

#include "core/error.hpp"
#include "core/json.hpp"
#include "update/update.hpp"
#include "update/update_internal.hpp"

namespace morvane::update {

using detail::kPlatform;

namespace {

// One parsed version: "1.2.0-rc.1+5" gives 1, 2, 0, pre {"rc", "1"} and build "5". An empty pre
// means a full release.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns at least one piece and keeps empty ones: "1..2" gives "1", "" and "2", which lets
// parse_version refuse them.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

Version parse_version(std::string text) {
  if (!text.empty() && text[0] == 'v') text.erase(0, 1);
  Version v;
  // The build part is cut first because it may hold a dash itself: in "1.0.0+a-b" the dash is no
  // pre-release mark.
  if (auto plus = text.find('+'); plus != std::string::npos) {
    v.build = text.substr(plus + 1);
    text.resize(plus);
  }
  if (auto dash = text.find('-'); dash != std::string::npos) {
    v.pre = split(text.substr(dash + 1), '.');
    text.resize(dash);
    for (auto& p : v.pre)
      if (p.empty()) throw Error("invalid version " + text);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) throw Error("invalid version " + text);
  for (auto& p : parts) {
    // At most 18 digits fit in 64 bits, so the stoull calls below can't overflow.
    if (!all_digits(p) || p.size() > 18) throw Error("invalid version " + text);
  }
  v.major = std::stoull(parts[0]);
  v.minor = std::stoull(parts[1]);
  v.patch = std::stoull(parts[2]);
  return v;
}

}  // namespace

// Answers -1, 0 or 1 as a is below, equal to or above b; throws when either text isn't a version.
int compare_versions(const std::string& a, const std::string& b) {
  Version x = parse_version(a), y = parse_version(b);
  auto cmp = [](auto p, auto q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(x.major, y.major)) return c;
  if (int c = cmp(x.minor, y.minor)) return c;
  if (int c = cmp(x.patch, y.patch)) return c;
  // With equal numbers, a full release ranks above its pre-releases: 1.0.0 over 1.0.0-rc.
  if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(x.pre.size(), y.pre.size()); ++i) {
    const auto &p = x.pre[i], &q = y.pre[i];
    bool pn = all_digits(p), qn = all_digits(q);
    int c = 0;
    // Numbers of unequal length are decided by length, so "9" is below "10" and no conversion can
    // overflow; numbers rank below words.
    if (pn && qn) c = p.size() != q.size() ? cmp(p.size(), q.size()) : cmp(p, q);
    else if (pn != qn) c = pn ? -1 : 1;
    else c = cmp(p, q);
    if (c) return c;
  }
  // When all shared pieces match, the longer list wins: "rc" is below "rc.1".
  if (int c = cmp(x.pre.size(), y.pre.size())) return c;
  return cmp(x.build, y.build);
}

namespace detail {

Update read_manifest(const std::string& body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) throw Error("the release JSON is not a JSON object");
  auto version = json::text_member(*doc, "version");
  if (!version) throw Error("the release JSON has no `version`");
  parse_version(*version);  // must be a semantic version
  Update u;
  u.version = *version;
  u.notes = json::text_member(*doc, "notes");
  u.pub_date = json::text_member(*doc, "pub_date");
  // A top-level url wins over platforms; otherwise the platform's own entry supplies both url and
  // signature. The pointer refers into doc, which must outlive it.
  const Json* entry = &*doc;
  if (!doc->contains("url") && doc->contains("platforms")) {
    const Json& platforms = (*doc)["platforms"];
    if (!platforms.is_object() || !platforms.contains(kPlatform)) {
      throw Error(std::string("the release JSON has no entry for ") + kPlatform);
    }
    entry = &platforms[kPlatform];
  }
  auto url = entry->is_object() ? json::text_member(*entry, "url") : std::nullopt;
  auto signature = entry->is_object() ? json::text_member(*entry, "signature") : std::nullopt;
  if (!url || !signature) throw Error("the release JSON has no `url` and `signature`");
  u.url = *url;
  u.signature = *signature;
  return u;
}

}  // namespace detail

}  // namespace morvane::update
