// The project rules the page checker applies beside its fixed checks: the design system's font
// families and palette from its token stylesheet, and the voice's rule sets per locale.
#include <algorithm>

#include "core/text.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

using detail::get;

namespace {

constexpr std::string_view kArrow = "\xe2\x86\x92";  // →

// Lines split at line feeds, a carriage return before each dropped, trimmed of white space.
std::vector<std::string> trimmed_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : text::split_lines(text)) out.push_back(text::trim_white_space(line));
  // A text ending in a line feed has an empty last line; it never matters for the scan.
  return out;
}

bool contains(const Json& list, const std::string& s) {
  return std::find(list.begin(), list.end(), Json(s)) != list.end();
}

Json voice_folder_rules(const detail::VoiceFiles& folder) {
  Json y = folder.yaml("voice.yaml");
  const Json& source_value = get(y, "source_locale");
  std::string source = source_value.is_string() ? source_value.get<std::string>() : "en";
  std::vector<std::string> locales;
  const Json& listed = get(y, "locales");
  if (listed.is_array()) {
    for (const Json& l : listed) {
      if (l.is_string()) locales.push_back(l.get<std::string>());
    }
  }
  // The source locale gets a rule set even when the list leaves it out: source en with locales de,
  // fr gives en, de, fr. A list without usable entries leaves just the source.
  if (std::find(locales.begin(), locales.end(), source) == locales.end()) {
    locales.insert(locales.begin(), source);
  }
  Json terms = folder.yaml("terms.yaml");
  Json rules = folder.yaml("rules.yaml");
  Json by_locale = Json::object();
  for (const auto& code : locales) {
    if (by_locale.contains(code)) continue;
    by_locale[code] = build_rule_set(code, terms, rules);
  }
  Json out = Json::object();
  out["source"] = source;
  out["fallback"] = get(y, "fallback");
  out["readability"] = get(y, "readability");
  out["byLocale"] = std::move(by_locale);
  out["writingOff"] = get(get(y, "writing"), "off");
  return out;
}

// A plain voice guide: "avoid:" items under a "word list" heading, short items under "terms".
Json plain_guide_rules(std::string_view text) {
  static const std::vector<std::string_view> kQuotes = {"\"", "\xe2\x80\x9c", "\xe2\x80\x9d", "`"};
  Json avoid = Json::array();
  Json terms = Json::array();
  std::string section;
  for (const auto& line : trimmed_lines(text)) {
    if (line.size() >= 3 && line.starts_with("## ")) {
      section = text::ascii_lower(text::trim_white_space(std::string_view(line).substr(3)));
      continue;
    }
    if (line.size() < 2 || !line.starts_with("- ")) continue;
    std::string item = text::trim_white_space(std::string_view(line).substr(2));
    // Headings match by a part of their lower-cased text, and the word list is tested first, so
    // "Word list and terms" is read as a word list.
    if (section.find("word list") != std::string::npos) {
      // The item must begin with a lower-case "avoid:", whose six bytes are cut off next. In
      // "avoid: utilize → use" the arrow splits the word utilize from its replacement use; without
      // an arrow the whole rest is the word and the replacement stays empty.
      if (item.size() < 6 || !item.starts_with("avoid:")) continue;
      std::string_view rest = std::string_view(item).substr(6);
      auto arrow = rest.find(kArrow);
      std::string_view word_part = rest.substr(0, arrow);
      // A missing arrow needs its own case: npos plus the arrow's three bytes wraps round to 2,
      // which would take part of the word as its replacement.
      std::string_view use_part =
          arrow == std::string_view::npos ? std::string_view() : rest.substr(arrow + kArrow.size());
      std::string word = detail::strip_chars(text::trim_white_space(word_part), kQuotes);
      std::string use = detail::strip_chars(text::trim_white_space(use_part), kQuotes);
      if (word.empty()) continue;
      Json entry = Json::object();
      entry["word"] = std::move(word);
      entry["use"] = std::move(use);
      avoid.push_back(std::move(entry));
    } else if (section.find("terms") != std::string::npos) {
      if (item.empty() || item.size() >= 60) continue;
      Json entry = Json::object();
      entry["preferred"] = detail::strip_chars(item, kQuotes);
      entry["forbidden"] = Json::array();
      terms.push_back(std::move(entry));
    }
  }
  Json set = Json::object();
  set["avoid"] = std::move(avoid);
  set["terms"] = std::move(terms);
  set["rules"] = Json::array();
  Json by_locale = Json::object();
  by_locale["*"] = std::move(set);
  Json out = Json::object();
  out["byLocale"] = std::move(by_locale);
  return out;
}

// The first source found wins, in this order: the project's voice, design-system/VOICE.md,
// VOICE.md. An entry of any kind named voice/.none comes before them all and turns the voice rules
// off, even beside a usable voice.
std::optional<Json> voice_rules(const files::UserFolder& project) {
  if (project.kind("voice/.none") != files::EntryKind::missing) return std::nullopt;
  if (auto voice = detail::open_project_voice(project)) return voice_folder_rules(detail::VoiceFiles(voice->folder));
  const detail::VoiceFiles files(project);
  auto guide = files.text("design-system/VOICE.md");
  if (!guide) guide = files.text("VOICE.md");
  if (!guide) return std::nullopt;
  return plain_guide_rules(*guide);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::optional<Json> check_rules(const fs::path& project_folder) {
  // Every file is read beneath one handle on the project: never through a link, regular files only.
  const auto project = detail::open_folder_or_none(project_folder);
  if (!project) return std::nullopt;
  std::optional<Json> voice = voice_rules(*project);
  const detail::VoiceFiles files(*project);
  auto sheet = files.text("design-system/tokens.css");
  if (!sheet) sheet = files.text("design-system/styles.css");
  // With no stylesheet the result holds the voice alone: fonts and colors are absent, not empty.
  // With a stylesheet but no voice, the voice key is present and null.
  if (!sheet) {
    if (!voice) return std::nullopt;
    Json out = Json::object();
    out["voice"] = std::move(*voice);
    return out;
  }

  static const std::vector<std::string_view> kFontStrip = {"\"", "'", ";", " "};
  Json fonts = Json::array();
  Json colors = Json::array();
  for (const auto& line : trimmed_lines(*sheet)) {
    if (line.size() >= 6 && line.starts_with("--font")) {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        // For --font-body: "Inter", sans-serif; the value is cut at the first comma, which leaves
        // Inter after stripping. A reference such as var(--font-body) names no family and is
        // skipped below.
        std::string_view value = std::string_view(line).substr(colon + 1);
        value = value.substr(0, value.find(','));
        std::string family = detail::strip_chars(text::trim_white_space(value), kFontStrip);
        if (!family.empty() && !family.starts_with("var(") && !contains(fonts, family)) {
          fonts.push_back(std::move(family));
        }
      }
    }
    // Not an else: a --font line is searched for colours too.
    if (line.size() >= 2 && line.starts_with("--")) {
      for (auto hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
        std::size_t end = hash + 1;
        while (end < line.size() && is_hex(line[end])) ++end;
        // Counts the digits without the hash. In --edge: #1a2b3c #fff; the runs are 6 and 3, so
        // both are kept, while #12345 has 5 and is dropped. Colours are compared as written, so
        // #FFF and #fff make two entries.
        std::size_t run = end - hash - 1;
        if (run != 3 && run != 6 && run != 8) continue;
        std::string color = line.substr(hash, run + 1);
        if (!contains(colors, color)) colors.push_back(std::move(color));
      }
    }
  }
  Json out = Json::object();
  out["fonts"] = std::move(fonts);
  out["colors"] = std::move(colors);
  out["voice"] = voice ? std::move(*voice) : Json(nullptr);
  return out;
}

}  // namespace morvane::systems
