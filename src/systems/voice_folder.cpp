// Where a project's voice folder lies, its locales, and the voice overview.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/user_folder.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

namespace detail {

// Having no folder, no such file, a refused read or bytes that aren't valid UTF-8 all end as "no
// text", so one bad file never stops the reading of a voice. Only the refused read is reported.
std::optional<std::string> VoiceFiles::text(const std::string& name) const {
  if (folder_ == nullptr) return std::nullopt;
  std::optional<std::string> bytes;
  try {
    bytes = folder_->read_if_present(name, kMaxVoiceFileBytes);
  } catch (const Error&) {
    // A link, a FIFO or an oversized file in a (possibly shared) voice folder is no voice text.
    report_error("passed over " + folder_->shown(name));
    return std::nullopt;
  }
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Null when there is no text. Passed to get(), null answers null for every key, so callers need no
// check of their own.
Json VoiceFiles::yaml(const std::string& name) const {
  auto t = text(name);
  return t ? parse_yaml(*t) : Json();
}

// Sorted, so that the choice and order of examples don't depend on how the file system lists them.
// A folder that can't be listed counts as empty.
std::vector<std::string> VoiceFiles::names(const std::string& sub) const {
  std::vector<std::string> out;
  if (folder_ == nullptr) return out;
  try {
    out = folder_->list(sub);
  } catch (const Error&) {
    return {};
  }
  std::sort(out.begin(), out.end());
  return out;
}

// For callers to whom an unusable folder means the same as none; only Error is absorbed.
std::optional<files::UserFolder> open_folder_or_none(const fs::path& folder) {
  try {
    return files::UserFolder::open(folder);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<OpenedVoice> open_project_voice(const files::UserFolder& project) {
  if (project.kind("voice/.none") != files::EntryKind::missing) return std::nullopt;
  for (const char* candidate : {"voice", "design-system/voice"}) {
    try {
      // Opened first and looked into after: the folder read is the very one checked.
      files::UserFolder folder = project.folder(candidate);
      // Only the presence of voice.yaml is asked for, not its content. A folder without it, or one
      // that raises an Error, doesn't end the search: the next candidate gets its turn.
      if (folder.kind("voice.yaml") == files::EntryKind::missing) continue;
      return OpenedVoice{std::move(folder), project.path() / candidate};
    } catch (const Error&) {
      continue;
    }
  }
  return std::nullopt;
}

std::optional<OpenedVoice> open_project_voice(const fs::path& project_folder) {
  auto project = open_folder_or_none(project_folder);
  if (!project) return std::nullopt;
  return open_project_voice(*project);
}

// "pt-BR" gives "pt". Without a hyphen, find answers npos and the code comes back whole; the case
// of the letters is kept.
std::string base_language(std::string_view code) {
  return std::string(code.substr(0, code.find('-')));
}

// Answers a shared null for a missing key or a value that isn't an object, so lookups can be
// chained without checks. Otherwise the result refers into `map`, which must outlive it: don't
// pass a temporary and keep the reference.
const Json& get(const Json& map, std::string_view key) {
  static const Json null_value;
  if (!map.is_object()) return null_value;
  auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

// The shortest text that reads back as the same number: 3.0 gives "3", 2.5 gives "2.5". Zero is
// handled apart because negative zero would print as "-0". The 64 bytes are ample for any double
// in this form.
std::string number_text(double v) {
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Strips the listed texts from both ends until a full pass removes nothing, since one removal can
// uncover an entry listed earlier. With the entries ( ) * the text *(hi)* loses its stars in the
// first pass and its brackets in the second. Entries are compared whole, so a character of several
// bytes is never cut apart. They must not be empty: an empty one would match forever.
std::string strip_chars(std::string_view t, const std::vector<std::string_view>& chars) {
  bool changed = true;
  while (changed && !t.empty()) {
    changed = false;
    for (auto c : chars) {
      if (t.starts_with(c)) {
        t.remove_prefix(c.size());
        changed = true;
      }
      if (!t.empty() && t.ends_with(c)) {
        t.remove_suffix(c.size());
        changed = true;
      }
    }
  }
  return std::string(t);
}

}  // namespace detail

using detail::get;

namespace {

// Returns a copy, which can be stored in another document independently of the one it came from.
Json copy_or_null(const Json& map, std::string_view key) { return get(map, key); }

// The front matter of a locale's file: locales/<code>.md, else locales/<base>.md.
Json locale_front_matter(const detail::VoiceFiles& voice, const std::string& code) {
  // A file for the full code that exists but gives no usable text falls back to the base language
  // as well.
  auto text = voice.text("locales/" + code + ".md");
  if (!text) text = voice.text("locales/" + detail::base_language(code) + ".md");
  if (!text) return nullptr;
  return split_front_matter(*text).first;
}

}  // namespace

// A project folder that can't be opened counts as not opted out.
bool voice_opted_out(const fs::path& project_folder) {
  auto project = detail::open_folder_or_none(project_folder);
  return project && project->kind("voice/.none") != files::EntryKind::missing;
}

std::optional<fs::path> find_voice_folder(const fs::path& project_folder) {
  auto voice = detail::open_project_voice(project_folder);
  if (!voice) return std::nullopt;
  return voice->path;
}

// With no readable voice.yaml the list still holds the default "en", so it is never empty.
std::vector<std::string> voice_locales(const fs::path& voice_folder) {
  const auto folder = detail::open_folder_or_none(voice_folder);
  const detail::VoiceFiles voice = folder ? detail::VoiceFiles(*folder) : detail::VoiceFiles();
  return detail::locales_of(voice.yaml("voice.yaml"));
}

// The source locale always leads, "en" if none is given, and is not repeated: source "de" with the
// locales en, de, fr gives de, en, fr.
std::vector<std::string> detail::locales_of(const Json& y) {
  const Json& source = get(y, "source_locale");
  std::string first = source.is_string() ? source.get<std::string>() : "en";
  std::vector<std::string> out{first};
  for (auto& code : string_list(get(y, "locales"))) {
    if (code != first) out.push_back(std::move(code));
  }
  return out;
}

// Null when the project has no voice or has opted out. Otherwise missing parts of the voice become
// null or empty values, so the keys of the result are the same for every voice.
Json load_voice_system(const fs::path& project_folder) {
  // Every file is read beneath one handle on the voice folder, reached beneath the project's: a
  // voice folder that is a link, or a link among its files, is never followed.
  auto opened = detail::open_project_voice(project_folder);
  if (!opened) return nullptr;
  const detail::VoiceFiles voice(opened->folder);
  const fs::path* folder = &opened->path;
  Json y = voice.yaml("voice.yaml");
  auto [voice_fm, guide] = split_front_matter(voice.text("VOICE.md").value_or(""));

  const Json& readability = get(y, "readability");
  Json locales = Json::array();
  // A listed locale without a file of its own still gets an entry, with null for what the file
  // would have given.
  for (const auto& code : detail::locales_of(y)) {
    Json fm = locale_front_matter(voice, code);
    Json entry = Json::object();
    entry["locale"] = code;
    entry["address"] = copy_or_null(fm, "address");
    entry["register"] = copy_or_null(fm, "register");
    entry["quotes"] = copy_or_null(fm, "quotes");
    entry["toneShift"] = copy_or_null(fm, "tone_shift");
    Json read = nullptr;
    if (readability.is_object()) {
      // The presence test must come first: indexing a const object with a missing key is not
      // allowed.
      if (readability.contains(code)) {
        read = readability[code];
      } else if (readability.contains(detail::base_language(code))) {
        read = readability[detail::base_language(code)];
      }
    }
    entry["readability"] = std::move(read);
    locales.push_back(std::move(entry));
  }

  Json examples = Json::array();
  // The file extension is not looked at; whatever gives a text becomes an example, in name order.
  for (const auto& name : voice.names("examples")) {
    auto text = voice.text("examples/" + name);
    if (!text) continue;
    auto [fm, body] = split_front_matter(*text);
    Json entry = Json::object();
    entry["locale"] = copy_or_null(fm, "locale");
    entry["surface"] = copy_or_null(fm, "surface");
    entry["pattern"] = copy_or_null(fm, "pattern");
    entry["body"] = text::trim_white_space(body);
    examples.push_back(std::move(entry));
  }

  Json out = Json::object();
  out["name"] = copy_or_null(y, "name");
  out["version"] = copy_or_null(y, "version");
  out["preset"] = copy_or_null(y, "preset");
  out["basedOn"] = copy_or_null(y, "based_on");
  // A path may hold bytes that aren't UTF-8, which a JSON text can't carry, so they are converted
  // here.
  out["path"] = text::utf8_lossy(folder->native());
  out["traits"] = copy_or_null(voice_fm, "traits");
  out["tone"] = copy_or_null(voice_fm, "tone");
  out["guide"] = guide;
  out["locales"] = std::move(locales);
  out["terms"] = voice.yaml("terms.yaml");
  out["rules"] = voice.yaml("rules.yaml");
  out["examples"] = std::move(examples);
  out["changelog"] = voice.text("CHANGELOG.md").value_or("");
  return out;
}

}  // namespace morvane::systems
