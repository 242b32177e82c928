// The voice brief (the short digest of a voice for one locale), BRIEF.md, and the voice section of
// the agent's system prompt.
#include <algorithm>
#include <array>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

using detail::get;

namespace {

// These four limits keep the digest short: the first three hold for each brief, kPromptBriefs for
// the number of briefs in one prompt section.
constexpr std::size_t kBriefRules = 8;
constexpr std::size_t kBriefTerms = 25;
constexpr std::size_t kBriefExamples = 3;
constexpr std::size_t kPromptBriefs = 4;

// The first text is the key looked up in both the tone of VOICE.md and the tone_shift of the
// locale file; the second is printed before the resulting number. The order here is the order in
// the brief.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kToneDimensions = {{
    {"funny_serious", "funny 1 \xe2\x86\x94 5 serious"},
    {"casual_formal", "casual 1 \xe2\x86\x94 5 formal"},
    {"irreverent_respectful", "irreverent 1 \xe2\x86\x94 5 respectful"},
    {"enthusiastic_matter_of_fact", "enthusiastic 1 \xe2\x86\x94 5 matter-of-fact"},
}};

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// A lower rank comes first in the brief. A missing, unknown or non-text severity ranks last,
// together with the mildest rules.
int severity_rank(const Json& rule) {
  const Json& s = get(rule, "severity");
  if (s.is_string() && s.get<std::string>() == "error") return 0;
  if (s.is_string() && s.get<std::string>() == "warning") return 1;
  return 2;
}

// Without a list of locales a rule applies everywhere, but an empty list matches nothing and so
// applies nowhere. Entries that aren't text are skipped.
bool rule_applies(const Json& rule, std::string_view locale) {
  const Json& locales = get(rule, "locales");
  if (!locales.is_array()) return true;
  for (const Json& l : locales) {
    if (l.is_string() && locale_matches(l.get<std::string>(), locale)) return true;
  }
  return false;
}

using detail::VoiceFiles;

// No folder gives a reader without one, whose lookups come back empty, so callers need no branch
// of their own.
VoiceFiles files_of(const std::optional<files::UserFolder>& folder) {
  return folder ? VoiceFiles(*folder) : VoiceFiles();
}

// Tries the full code, then the base language: "de-AT" looks for locales/de-AT.md, then
// locales/de.md. When neither gives a text the result is null, and each get() on it answers null
// in turn.
Json locale_front_matter(const VoiceFiles& voice, std::string_view code) {
  std::string c(code);
  auto text = voice.text("locales/" + c + ".md");
  if (!text) text = voice.text("locales/" + detail::base_language(code) + ".md");
  if (!text) return nullptr;
  return split_front_matter(*text).first;
}

// Picks at most kBriefExamples bodies, those of the exact locale before those of its base
// language. With one example for "de-AT" and four for "de", the result is the first one and two of
// the four, in file name order.
std::vector<std::string> example_lines(const VoiceFiles& voice, std::string_view code) {
  std::vector<std::string> candidates;
  for (auto& name : voice.names("examples")) {
    if (fs::path(name).extension() == ".md") candidates.push_back("examples/" + name);
  }
  std::vector<std::string> picked;
  std::string base = detail::base_language(code);
  // The base is added only when it differs from the code; otherwise all files would be read a
  // second time for nothing.
  std::vector<std::string> keys{std::string(code)};
  if (base != code) keys.push_back(base);
  for (const auto& key : keys) {
    for (const auto& file : candidates) {
      if (picked.size() >= kBriefExamples) return picked;
      auto text = voice.text(file);
      if (!text) continue;
      auto [fm, body] = split_front_matter(*text);
      const Json& locale = get(fm, "locale");
      // A whole-code comparison without regard to ASCII case: an example marked "de-CH" is not
      // used for "de-AT", though both share a base.
      if (!locale.is_string() || !text::ascii_iequals(locale.get<std::string>(), key)) continue;
      std::string trimmed = text::trim_white_space(body);
      // Two files with the same trimmed body count once, so a repeat doesn't use up one of the few
      // places.
      if (std::find(picked.begin(), picked.end(), trimmed) != picked.end()) continue;
      picked.push_back(std::move(trimmed));
    }
  }
  return picked;
}

// The voice's locale codes as its voice.yaml lists them.
std::vector<std::string> locales_in(const VoiceFiles& voice) { return detail::locales_of(voice.yaml("voice.yaml")); }

// Builds the brief section by section, each line gathered in a list first and left out when that
// list stays empty. The heading and the closing pointer to the guide are always there. `shown` is
// only printed; all reading goes through `voice`.
std::string render_brief(const VoiceFiles& voice, const fs::path& shown, std::string_view locale) {
  // These three documents must live to the end of the function: get() returns references into
  // them, and `target` further down points into `y`.
  const Json y = voice.yaml("voice.yaml");
  const Json v = split_front_matter(voice.text("VOICE.md").value_or("")).first;
  const Json l = locale_front_matter(voice, locale);
  const std::string base = detail::base_language(locale);
  std::string out;

  const Json& name = get(y, "name");
  out += "Voice brief for " + (name.is_string() ? name.get<std::string>() : "this brand") + " (" +
         std::string(locale) + "):\n";

  std::vector<std::string> traits;
  const Json& trait_list = get(v, "traits");
  if (trait_list.is_array()) {
    for (const Json& t : trait_list) {
      const Json& is = get(t, "is");
      const Json& isnt = get(t, "not");
      // Both halves are needed: is "clear" and not "cold" give "clear, not cold", while a trait
      // with one half is passed over.
      if (is.is_string() && isnt.is_string()) {
        traits.push_back(is.get<std::string>() + ", not " + isnt.get<std::string>());
      }
    }
  }
  if (!traits.empty()) out += "- We are " + join(traits, "; ") + ".\n";

  std::vector<std::string> tones;
  const Json& tone = get(v, "tone");
  const Json& shift = get(l, "tone_shift");
  // The core tone decides which dimensions appear; a shift for a dimension without a numeric core
  // value has no effect.
  for (auto [key, label] : kToneDimensions) {
    const Json& value = get(tone, key);
    if (!value.is_number()) continue;
    const Json& by = get(shift, key);
    // A missing shift counts as 0. The sum is held to the 1 to 5 scale named in the label: a tone
    // of 4 shifted by 2 gives 6 and is printed as 5.
    double sum = value.get<double>() + (by.is_number() ? by.get<double>() : 0.0);
    tones.push_back(std::string(label) + ": " + detail::number_text(std::clamp(sum, 1.0, 5.0)));
  }
  if (!tones.empty()) out += "- Tone: " + join(tones, ", ") + ".\n";

  std::vector<std::string> language;
  const Json& address = get(l, "address");
  // The register is only printed beside an address; alone it adds nothing to the line.
  if (address.is_string()) {
    const Json& reg = get(l, "register");
    language.push_back("address the reader as \"" + address.get<std::string>() + "\" (" +
                       (reg.is_string() ? reg.get<std::string>() : "as the locale guide says") +
                       ")");
  }
  const Json& quotes = get(l, "quotes");
  if (quotes.is_string()) language.push_back("quotation marks " + quotes.get<std::string>());
  const Json& readability = get(y, "readability");
  // The entry of the full locale wins over that of the base language. Once it is found the base is
  // not consulted, even if the entry lacks a measure or a numeric maximum and the line is then
  // left out.
  const Json* target = nullptr;
  if (readability.is_object()) {
    auto it = readability.find(std::string(locale));
    if (it == readability.end()) it = readability.find(base);
    if (it != readability.end()) target = &*it;
  }
  if (target != nullptr && get(*target, "measure").is_string() && get(*target, "max").is_number()) {
    language.push_back(get(*target, "measure").get<std::string>() + " at most " +
                       detail::number_text(get(*target, "max").get<double>()));
  }
  if (!language.empty()) out += "- In this language: " + join(language, "; ") + ".\n";

  const Json rules = voice.yaml("rules.yaml");
  std::vector<std::pair<int, std::string>> rule_lines;
  if (rules.is_array()) {
    for (const Json& rule : rules) {
      if (!rule_applies(rule, locale)) continue;
      const Json& brief = get(rule, "brief");
      const Json& message = get(rule, "message");
      std::string line;
      // The short `brief` wording is preferred to the `message`; a rule with neither has nothing
      // to show and takes no place among the limited lines.
      if (brief.is_string()) {
        line = brief.get<std::string>();
      } else if (message.is_string()) {
        line = message.get<std::string>();
      } else {
        continue;
      }
      // The matches are joined with slashes, so "Avoid {match}" with the matches "foo" and "bar"
      // becomes "Avoid foo/bar". The reason is appended afterwards, so a {match} inside it stays
      // as written.
      line = text::replace_all(std::move(line), "{match}", join(string_list(get(rule, "match")), "/"));
      const Json& why = get(rule, "why");
      if (why.is_string()) line += " (" + why.get<std::string>() + ")";
      rule_lines.emplace_back(severity_rank(rule), std::move(line));
    }
  }
  // Must come before the cut to kBriefRules, so that errors push out milder rules and not the
  // reverse. Being stable, it keeps the order of rules.yaml within one severity: with two errors,
  // five warnings and four others, only the first of the others is shown.
  std::stable_sort(rule_lines.begin(), rule_lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!rule_lines.empty()) {
    out += "- Rules:\n";
    for (std::size_t i = 0; i < rule_lines.size() && i < kBriefRules; ++i) {
      out += "  - " + rule_lines[i].second + "\n";
    }
  }

  // The terms are taken from the rule set built for this locale rather than from terms.yaml
  // directly.
  const Json set = build_rule_set(locale, voice.yaml("terms.yaml"), rules);
  std::vector<std::string> terms;
  const Json& term_list = set["terms"];
  // The limit counts entries looked at, not terms printed: an entry without a preferred text still
  // uses one of the 25 places.
  for (std::size_t i = 0; i < term_list.size() && i < kBriefTerms; ++i) {
    const Json& preferred = get(term_list[i], "preferred");
    if (!preferred.is_string()) continue;
    std::string item = preferred.get<std::string>();
    std::vector<std::string> forbidden = string_list(get(term_list[i], "forbidden"));
    if (!forbidden.empty()) item += " (not " + join(forbidden, ", ") + ")";
    terms.push_back(std::move(item));
  }
  if (!terms.empty()) out += "- Terms: " + join(terms, "; ") + ".\n";

  auto examples = example_lines(voice, locale);
  if (!examples.empty()) {
    out += "- Examples:\n";
    // Every line of an example is indented by two spaces, so a body of several lines stays inside
    // its list item.
    for (const auto& e : examples) out += "  " + text::replace_all(e, "\n", "\n  ") + "\n";
  }

  out += "- The full guide is in `" + paths::path_text(shown) + "`: VOICE.md, locales/" + base +
         ".md, surfaces/ and patterns/. Read the pattern file before writing that kind of text "
         "(errors, buttons, empty states\xe2\x80\xa6).\n";
  return out;
}

// One section for each locale the voice lists, the source locale first.
std::string brief_file_text(const VoiceFiles& voice, const fs::path& shown) {
  std::string text =
      "# Voice brief\n\nThe short version of this voice for each language. The full voice is in "
      "the other files in this folder.\n";
  for (const auto& code : locales_in(voice)) {
    text += "\n## " + code + "\n\n" + render_brief(voice, shown, code);
  }
  // Searched in the finished text, so the note appears only if some brief really uses the
  // placeholder. The note holds the placeholder itself and therefore has to be added after the
  // search.
  if (text.find("{brand}") != std::string::npos) {
    text += "\n`{brand}` stands for the name of the product or company you're writing for.\n";
  }
  return text;
}

}  // namespace

// A folder that can't be opened is no error here: the brief is made from no files, names "this
// brand" and still ends with the pointer to the guide.
std::string render_voice_brief(const fs::path& voice, std::string_view locale) {
  const auto folder = detail::open_folder_or_none(voice);
  return render_brief(files_of(folder), voice, locale);
}

// Unlike render_voice_brief, this lets the Error of a folder that can't be opened reach the
// caller, since there is nowhere to write.
void voice_brief(const fs::path& voice) {
  voice_brief(files::UserFolder::open(voice), voice);
}

// The whole text is built before the write begins, so a failure while building it leaves an
// existing BRIEF.md as it was.
void voice_brief(const files::UserFolder& voice, const fs::path& shown) {
  voice.write("BRIEF.md", brief_file_text(VoiceFiles(voice), shown));
}

std::optional<std::string> voice_prompt_section(const fs::path& project_folder,
                                                const std::optional<std::string>& language) {
  // Read beneath the project's folder: a voice folder that is a link (or has one on its way) is
  // never followed out of the project.
  auto opened = detail::open_project_voice(project_folder);
  // Also the result for a project that has opted out through voice/.none.
  if (!opened) return std::nullopt;
  const fs::path* folder = &opened->path;
  const VoiceFiles voice(opened->folder);
  std::vector<std::string> locales = locales_in(voice);

  static constexpr std::string_view kAnyLanguage =
      "in the language the user asks for (the first one if they don't say)";
  static constexpr std::string_view kFallback =
      "write it natively from the core voice (its personality, its tone, its Never list and what "
      "each term means), and tell the user once that the voice has no rules for that language "
      "yet, since adding the language to the voice project gives it its own address, terms, "
      "examples and checks";
  // These are the defaults for a project without a set language. A covered language replaces only
  // the phrase, an uncovered one only the closing sentence.
  std::string phrase(kAnyLanguage);
  std::string closing =
      "If the user asks for a language the voice doesn't list, " + std::string(kFallback) + ".";
  if (language) {
    auto covered = std::find_if(locales.begin(), locales.end(), [&](const std::string& code) {
      return locale_matches(code, *language);
    });
    if (covered != locales.end()) {
      // Moves the project's language to the front and keeps the order of the rest: en, fr, de with
      // "de" set becomes de, en, fr. This guarantees it a brief below, where only the first few
      // locales get one.
      std::rotate(locales.begin(), covered, covered + 1);
      phrase = "in " + *language + " unless the user asks for another language";
    } else {
      closing = "The project is set to write in " + *language +
                ", which this voice doesn't cover: " + std::string(kFallback) + ".";
    }
  }

  std::string out = "\nThis project has a voice system in `" + paths::path_text(*folder) +
                    "` (languages: " + join(locales, ", ") +
                    "). Write every headline, label, button, empty state and error in its voice, " +
                    phrase +
                    ", and set `<html lang>` to that language so the check applies the right "
                    "rules. Write other languages natively from their locale file and terms, never "
                    "word for word from another language; marketing copy may change the wording to "
                    "get the same effect. Don't edit the voice files: the voice is kept in its own "
                    "project, and this copy is replaced when it changes there.\n\n";
  out += closing + "\n\n";
  // The sentence above names all the locales, but briefs are given for the first four only, which
  // bounds the prompt's length.
  for (std::size_t i = 0; i < locales.size() && i < kPromptBriefs; ++i) {
    out += render_brief(voice, *folder, locales[i]) + "\n";
  }
  if (out.find("{brand}") != std::string::npos) {
    out += "`{brand}` in the voice stands for the name of the product or company you're writing "
           "for.\n";
  }
  return out;
}

// Returns the locales and whether the voice uses the {brand} placeholder. A folder that can't be
// opened gives false and the default locale instead of an error.
std::pair<std::vector<std::string>, bool> voice_files_for_kit(const fs::path& voice_folder) {
  const auto folder = detail::open_folder_or_none(voice_folder);
  const VoiceFiles voice = files_of(folder);
  bool brand = false;
  // One hit settles the answer, so the remaining files are not read. A file without a usable text
  // is skipped.
  for (const char* name : {"voice.yaml", "VOICE.md", "terms.yaml"}) {
    auto text = voice.text(name);
    if (text && text->find("{brand}") != std::string::npos) {
      brand = true;
      break;
    }
  }
  return {locales_in(voice), brand};
}

}  // namespace morvane::systems
