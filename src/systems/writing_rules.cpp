// The compilation of a voice's rules.yaml and terms.yaml into the rule set of one locale, in the
// shape the page checker consumes, and the built-in per-language writing rules compiled the same
// way.
#include <array>
#include <atomic>

#include "core/resources.hpp"
#include "core/text.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

using detail::get;

namespace {

constexpr std::string_view kArrow = "\xe2\x86\x92";  // →

// Builds made for `writing_rules`; one per process.
std::atomic<int> writing_builds{0};

bool applies(const Json& rule, std::string_view locale) {
  const Json& locales = get(rule, "locales");
  if (!locales.is_array()) return true;
  for (const Json& l : locales) {
    if (l.is_string() && locale_matches(l.get<std::string>(), locale)) return true;
  }
  return false;
}

std::string text_or(const Json& v, std::string fallback) {
  return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

// The term's map for the locale: the entry itself for a never-translated term, else its value
// under the locale, else under the locale's language.
const Json* term_map(const Json& entry, std::string_view locale) {
  if (!entry.is_object()) return nullptr;
  const Json& dnt = get(entry, "dnt");
  if (dnt.is_boolean() && dnt.get<bool>()) return &entry;
  auto it = entry.find(locale);
  if (it != entry.end()) return &*it;
  it = entry.find(detail::base_language(locale));
  if (it != entry.end()) return &*it;
  return nullptr;
}

}  // namespace

bool locale_matches(std::string_view pattern, std::string_view locale) {
  if (text::ascii_iequals(pattern, locale)) return true;
  return locale.size() > pattern.size() && locale[pattern.size()] == '-' &&
         text::ascii_iequals(locale.substr(0, pattern.size()), pattern);
}

Json build_rule_set(std::string_view locale, const Json& terms, const Json& rules) {
  Json avoid = Json::array();
  Json other = Json::array();
  if (rules.is_array()) {
    for (const Json& rule : rules) {
      if (!applies(rule, locale)) continue;
      const Json& type = get(rule, "type");
      if (!(type.is_string() && type.get<std::string>() == "avoid")) {
        other.push_back(rule);
        continue;
      }
      for (const std::string& match : string_list(get(rule, "match"))) {
        std::string word, use;
        auto arrow = match.find(kArrow);
        if (arrow != std::string::npos) {
          word = text::trim_white_space(std::string_view(match).substr(0, arrow));
          use = text::trim_white_space(std::string_view(match).substr(arrow + kArrow.size()));
        } else {
          word = match;
          use = text_or(get(rule, "use"), "");
        }
        Json entry = Json::object();
        entry["id"] = get(rule, "id");
        entry["word"] = std::move(word);
        entry["use"] = std::move(use);
        entry["message"] = text_or(get(rule, "message"), "");
        entry["why"] = text_or(get(rule, "why"), "");
        entry["severity"] = text_or(get(rule, "severity"), "warning");
        entry["applies_to"] = get(rule, "applies_to");
        avoid.push_back(std::move(entry));
      }
    }
  }

  Json term_list = Json::array();
  if (terms.is_array()) {
    for (const Json& entry : terms) {
      const Json* map = term_map(entry, locale);
      if (map == nullptr) continue;
      const Json& preferred = get(*map, "preferred");
      if (!preferred.is_string()) continue;
      Json forbidden = Json::array();
      for (const std::string& variant : string_list(get(*map, "forbidden"))) {
        std::string cut = text::trim_white_space(variant.substr(0, variant.find(" (")));
        if (!cut.empty()) forbidden.push_back(std::move(cut));
      }
      const Json& dnt = get(entry, "dnt");
      Json out = Json::object();
      out["preferred"] = preferred;
      out["forbidden"] = std::move(forbidden);
      out["dnt"] = dnt.is_boolean() && dnt.get<bool>();
      term_list.push_back(std::move(out));
    }
  }

  Json set = Json::object();
  set["avoid"] = std::move(avoid);
  set["terms"] = std::move(term_list);
  set["rules"] = std::move(other);
  return set;
}

const std::vector<std::string_view>& writing_language_codes() {
  static const std::vector<std::string_view> codes = {
      "ar", "bg", "bs", "ca", "cs", "cy", "da", "de", "el", "en", "es", "et",
      "fi", "fr", "hr", "hu", "it", "lt", "lv", "mk", "nb", "nl", "pl", "pt",
      "ro", "ru", "sk", "sr", "sv", "tl", "tr", "uk", "vi", "zh",
  };
  return codes;
}

Json build_writing_rules() {
  Json by_locale = Json::object();
  for (std::string_view code : writing_language_codes()) {
    std::string name = "agent/guides/writing/" + std::string(code) + ".yaml";
    auto text = resources::find(name);
    Json file = text ? parse_yaml(*text) : Json();
    const Json& listed = get(file, "rules");
    Json rules = Json::array();
    if (listed.is_array()) {
      for (Json rule : listed) {
        // The examples are there for the people who write and test the rules, not for pages.
        if (rule.is_object()) {
          rule.erase("bad");
          rule.erase("fine");
        }
        rules.push_back(std::move(rule));
      }
    }
    by_locale[std::string(code)] = build_rule_set(code, Json(), rules);
  }
  // Codes that name a listed language otherwise; "he" has no list, so "iw" leads to no rules.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAliases = {{
      {"no", "nb"}, {"nn", "nb"}, {"fil", "tl"}, {"iw", "he"}, {"sh", "sr"}, {"cnr", "sr"},
  }};
  Json aliases = Json::object();
  for (const auto& [from, to] : kAliases) aliases[std::string(from)] = std::string(to);
  Json out = Json::object();
  out["byLocale"] = std::move(by_locale);
  out["aliases"] = std::move(aliases);
  return out;
}

Json writing_rules() {
  // A function-local static is initialised exactly once, with concurrent first callers waiting.
  static const Json built = [] {
    writing_builds.fetch_add(1, std::memory_order_relaxed);
    return build_writing_rules();
  }();
  return built;
}

namespace detail {
int writing_rules_builds() { return writing_builds.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace morvane::systems
