// The compilation of a voice's rules.yaml and terms.yaml into the rule set of one locale, in the
// shape the page checker consumes, and the built-in writing rules of every language.
#include "core/resources.hpp"
#include "core/text.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

using detail::get;

namespace {

constexpr std::string_view kArrow = "\xe2\x86\x92";  // →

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

}  // namespace morvane::systems

namespace morvane::systems {

namespace {

constexpr std::string_view kWritingFolder = "agent/guides/writing/";

// Page languages served by another language's list: Norwegian (no) and Nynorsk (nn) by Bokmål,
// Serbo-Croatian (sh) and Montenegrin (cnr) by Serbian, Filipino (fil) by Tagalog. An alias whose
// list is not built in is left out.
constexpr std::pair<std::string_view, std::string_view> kWritingAliases[] = {
    {"no", "nb"}, {"nn", "nb"}, {"sh", "sr"}, {"cnr", "sr"}, {"fil", "tl"},
};

Json build_writing_rules() {
  Json by_locale = Json::object();
  for (std::string_view name : resources::names()) {
    if (!name.starts_with(kWritingFolder) || !name.ends_with(".yaml")) continue;
    std::string_view stem = name.substr(kWritingFolder.size());
    stem.remove_suffix(5);
    if (stem.empty() || stem.find('/') != std::string_view::npos) continue;
    auto text = resources::find(name);
    if (!text) continue;
    Json file;
    try {
      file = parse_yaml(*text);
    } catch (const std::exception&) {
      continue;  // a built-in file that doesn't read is no list rather than no check
    }
    const Json& code_value = get(file, "code");
    std::string code = code_value.is_string() ? code_value.get<std::string>() : std::string(stem);
    Json set = build_rule_set(code, Json(), get(file, "rules"));
    Json out = Json::object();
    out["avoid"] = std::move(set["avoid"]);
    out["rules"] = std::move(set["rules"]);
    by_locale[code] = std::move(out);
  }
  Json aliases = Json::object();
  for (auto [from, to] : kWritingAliases) {
    if (by_locale.contains(to) && !by_locale.contains(from)) aliases[std::string(from)] = to;
  }
  Json rules = Json::object();
  rules["byLocale"] = std::move(by_locale);
  rules["aliases"] = std::move(aliases);
  return rules;
}

}  // namespace

Json writing_rules() {
  static const Json built = build_writing_rules();
  return built;
}

}  // namespace morvane::systems
