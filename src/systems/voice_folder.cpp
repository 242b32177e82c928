// Where a project's voice folder lies, its locales, and the voice overview.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "systems/voice_internal.hpp"
#include "systems/voices.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

namespace detail {

std::optional<std::string> read_text(const fs::path& path) {
  std::optional<std::string> bytes;
  try {
    bytes = files::read_regular_file_if_present(path, kMaxVoiceFileBytes);
  } catch (const Error&) {
    // A link, a FIFO or an oversized file in a (possibly shared) voice folder is no voice text.
    report_error("passed over " + path.string());
    return std::nullopt;
  }
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::string base_language(std::string_view code) {
  return std::string(code.substr(0, code.find('-')));
}

const Json& get(const Json& map, std::string_view key) {
  static const Json null_value;
  if (!map.is_object()) return null_value;
  auto it = map.find(key);
  return it == map.end() ? null_value : *it;
}

std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::string number_text(double v) {
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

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

Json copy_or_null(const Json& map, std::string_view key) { return get(map, key); }

// The front matter of a locale's file: locales/<code>.md, else locales/<base>.md.
Json locale_front_matter(const fs::path& voice, const std::string& code) {
  auto text = detail::read_text(voice / "locales" / (code + ".md"));
  if (!text) text = detail::read_text(voice / "locales" / (detail::base_language(code) + ".md"));
  if (!text) return nullptr;
  return split_front_matter(*text).first;
}

}  // namespace

bool voice_opted_out(const fs::path& project_folder) {
  return files::entry_exists(project_folder / "voice" / ".none");
}

std::optional<fs::path> find_voice_folder(const fs::path& project_folder) {
  if (voice_opted_out(project_folder)) return std::nullopt;
  for (const char* candidate : {"voice", "design-system/voice"}) {
    fs::path folder = project_folder / candidate;
    if (files::entry_exists(folder / "voice.yaml")) return folder;
  }
  return std::nullopt;
}

std::vector<std::string> voice_locales(const fs::path& voice_folder) {
  return detail::locales_of(read_yaml_file(voice_folder / "voice.yaml"));
}

std::vector<std::string> detail::locales_of(const Json& y) {
  const Json& source = get(y, "source_locale");
  std::string first = source.is_string() ? source.get<std::string>() : "en";
  std::vector<std::string> out{first};
  for (auto& code : string_list(get(y, "locales"))) {
    if (code != first) out.push_back(std::move(code));
  }
  return out;
}

Json load_voice_system(const fs::path& project_folder) {
  auto folder = find_voice_folder(project_folder);
  if (!folder) return nullptr;
  Json y = read_yaml_file(*folder / "voice.yaml");
  auto [voice_fm, guide] = split_front_matter(detail::read_text(*folder / "VOICE.md").value_or(""));

  const Json& readability = get(y, "readability");
  Json locales = Json::array();
  for (const auto& code : voice_locales(*folder)) {
    Json fm = locale_front_matter(*folder, code);
    Json entry = Json::object();
    entry["locale"] = code;
    entry["address"] = copy_or_null(fm, "address");
    entry["register"] = copy_or_null(fm, "register");
    entry["quotes"] = copy_or_null(fm, "quotes");
    entry["toneShift"] = copy_or_null(fm, "tone_shift");
    Json read = nullptr;
    if (readability.is_object()) {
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
  for (const auto& file : detail::sorted_entries(*folder / "examples")) {
    auto text = detail::read_text(file);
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
  out["path"] = text::utf8_lossy(folder->native());
  out["traits"] = copy_or_null(voice_fm, "traits");
  out["tone"] = copy_or_null(voice_fm, "tone");
  out["guide"] = guide;
  out["locales"] = std::move(locales);
  out["terms"] = read_yaml_file(*folder / "terms.yaml");
  out["rules"] = read_yaml_file(*folder / "rules.yaml");
  out["examples"] = std::move(examples);
  out["changelog"] = detail::read_text(*folder / "CHANGELOG.md").value_or("");
  return out;
}

}  // namespace morvane::systems
