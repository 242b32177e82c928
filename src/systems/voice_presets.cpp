// The voice presets: the section-text reader, the placeholder filling and the writer.
#include "systems/voice_presets.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "systems/yaml_subset.hpp"

namespace morvane::systems {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kShared = "voices/shared.txt";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// The section text of the lines gathered since the header.
std::string section_text(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined.append(lines[i]);
  }
  while (!joined.empty() && is_ascii_space(joined.back())) joined.pop_back();
  joined += '\n';
  std::size_t lead = joined.find_first_not_of('\n');
  return lead == std::string::npos ? std::string() : joined.substr(lead);
}

// "{brand}" first, so a brand that itself holds "{preset}" receives the preset's name; then
// "{preset}"; then every "{variable.locale}" in the order of the vars text.
std::string fill(std::string text, std::string_view brand, std::string_view preset, const Json& vars) {
  text = text::replace_all(std::move(text), "{brand}", brand);
  text = text::replace_all(std::move(text), "{preset}", preset);
  if (!vars.is_object()) return text;
  for (const auto& [variable, entries] : vars.items()) {
    if (!entries.is_object()) continue;
    for (const auto& [locale, value] : entries.items()) {
      const std::string placeholder = "{" + variable + "." + locale + "}";
      text = text::replace_all(std::move(text), placeholder, value.is_string() ? value.get_ref<const std::string&>() : std::string());
    }
  }
  return text;
}

// The brand as it goes into one file. A brand name is one line: each control character (a line
// break, a tab) becomes a space, so no heading or list item of the Markdown files breaks apart.
// In the YAML files the brand stands between double quotes, so a double quote or a backslash in
// it is escaped for the YAML reader and the file reads back whole.
std::string brand_in(std::string_view file_name, std::string_view brand) {
  const bool yaml = file_name.ends_with(".yaml") || file_name.ends_with(".yml");
  std::string out;
  out.reserve(brand.size());
  for (char c : brand) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += ' ';
    } else if (yaml && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string joined_names() {
  std::string out;
  for (std::string_view n : voice_preset_names()) {
    if (!out.empty()) out += ", ";
    out.append(n);
  }
  return out;
}

}  // namespace

const std::vector<std::string_view>& voice_preset_names() {
  static const std::vector<std::string_view> names = {
      "plain", "expert", "friendly", "bold", "trusted", "steward",
      "maintainer", "host", "editor", "guide", "provocateur"};
  return names;
}

bool is_voice_preset(std::string_view name) {
  const auto& names = voice_preset_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

void require_voice_preset(std::string_view name) {
  if (!is_voice_preset(name)) {
    throw Error("unknown voice preset " + std::string(name) + "; use " + joined_names());
  }
}

std::vector<std::pair<std::string, std::string>> parse_sections(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> sections;
  std::vector<std::string_view> lines;
  bool in_section = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 8 && line.starts_with("=== ") && line.ends_with(" ===")) {
      if (in_section) sections.back().second = section_text(lines);
      sections.emplace_back(std::string(trim_ascii_space(line.substr(4, line.size() - 8))), std::string());
      lines.clear();
      in_section = true;
    } else if (in_section) {
      lines.push_back(line);
    }
    if (last) break;
    pos = end + 1;
  }
  if (in_section) sections.back().second = section_text(lines);
  return sections;
}

namespace {

// Writes the preset's files into `voice` (the voice folder itself); the written paths, each
// "voice/" plus the file's name.
std::vector<std::string> write_preset_into(const fs::path& voice, std::string_view preset,
                                           std::string_view brand) {
  const std::string own_name = "voices/" + std::string(preset) + ".txt";
  const auto own = parse_sections(resources::find(own_name).value_or(std::string_view{}));
  const auto shared = parse_sections(resources::find(kShared).value_or(std::string_view{}));

  Json vars;
  for (const auto& [name, text] : own) {
    if (name == "vars") {
      vars = parse_yaml(text);
      break;
    }
  }

  auto owned = [&](const std::string& name) {
    return std::any_of(own.begin(), own.end(), [&](const auto& s) { return s.first == name; });
  };
  std::vector<const std::pair<std::string, std::string>*> order;
  for (const auto& s : shared) {
    if (!owned(s.first)) order.push_back(&s);
  }
  for (const auto& s : own) {
    if (s.first != "vars") order.push_back(&s);
  }

  std::vector<std::string> written;
  for (const auto* section : order) {
    const fs::path target = voice / section->first;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      throw Error("could not create the folder " + target.parent_path().string(), {os_error_text(ec.value())});
    }
    files::write_file_atomic(target, fill(section->second, brand_in(section->first, brand), preset, vars));
    written.push_back("voice/" + section->first);
  }
  return written;
}

}  // namespace

namespace {

// The brand is written into the files wherever they name it, many times in some: a name past
// this length would make files the voice reader refuses (kMaxVoiceFileBytes), and no brand's
// name is that long.
constexpr std::size_t kMaxBrandCharacters = 200;

void require_brand(std::string_view brand) {
  std::size_t characters = 0;
  for (char c : brand) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (characters > kMaxBrandCharacters) {
    throw Error("a brand name can be at most " + std::to_string(kMaxBrandCharacters) +
                " characters long; this one has " + std::to_string(characters));
  }
}

}  // namespace

std::vector<std::string> voice_preset_files(const fs::path& folder, std::string_view preset,
                                            std::string_view brand) {
  require_voice_preset(preset);
  require_brand(brand);
  return write_preset_into(folder / "voice", preset, brand);
}

std::vector<std::string> replace_voice_with_preset(const fs::path& folder, std::string_view preset,
                                                   std::string_view brand) {
  require_voice_preset(preset);
  require_brand(brand);
  std::vector<std::string> written;
  auto fill = [&](const fs::path& fresh) { written = write_preset_into(fresh, preset, brand); };
  files::replace_folder(folder / "voice", fill);
  return written;
}

}  // namespace morvane::systems
