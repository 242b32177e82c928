#include "context/lineage.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "projects/create.hpp"
#include "projects/project.hpp"

namespace morvane::context {

namespace {

// The largest voice file read here, as the voice readers allow.
constexpr std::size_t kMaxLineageFileBytes = std::size_t{8} << 20;

// A file the caller must be able to read: its bytes, or an error naming it (also for a link, a
// file that isn't regular, or one over the limit).
std::string read_existing(const fs::path& path) {
  return files::read_regular_file(path, kMaxLineageFileBytes);
}

// A file that may be missing: its bytes, none when it is missing, or an error naming it as above.
std::optional<std::string> read_if_present(const fs::path& path) {
  return files::read_regular_file_if_present(path, kMaxLineageFileBytes);
}

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.pop_back();
  }
  return text;
}

void write_lineage(const fs::path& voice_yaml, const std::string& text, const std::string& new_name,
                   const std::string& source_name) {
  std::vector<std::string> lines;
  for (auto& line : text::split_lines(text)) {
    if (!line.starts_with("based_on:")) lines.push_back(std::move(line));
  }
  std::string name_line = "name: " + quote_yaml_string(new_name);
  std::string based_line = "based_on: " + quote_yaml_string(source_name);
  auto it = std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("name:"); });
  if (it != lines.end()) {
    *it = name_line;
    lines.insert(it + 1, based_line);
  } else {
    lines.insert(lines.begin(), {name_line, based_line});
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  files::write_file_atomic(voice_yaml, out);
}

std::string with_changelog_entry(const std::string& text, const std::string& entry) {
  size_t heading = text.find("\n## ");
  if (heading != std::string::npos) {
    size_t line_end = text.find('\n', heading + 1);
    if (line_end == std::string::npos) line_end = text.size();
    return text.substr(0, line_end) + "\n\n" + entry + text.substr(line_end);
  }
  return trim_end(text) + "\n\n" + entry + "\n";
}

// The YAML text with each "{brand}" replaced by the name as the scalar around it needs it: escaped
// between double quotes, with doubled single quotes between single quotes, as it is elsewhere.
std::string with_brand_in_yaml(const std::string& text, const std::string& name) {
  constexpr std::string_view kPlaceholder = "{brand}";
  std::string escaped;
  for (char c : name) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  const std::string doubled = text::replace_all(name, "'", "''");
  std::string out;
  out.reserve(text.size());
  char quote = 0;  // the quote of the scalar the scan is in, on this line
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kPlaceholder.size(), kPlaceholder) == 0) {
      out += quote == '"' ? escaped : quote == '\'' ? doubled : name;
      i += kPlaceholder.size();
      continue;
    }
    const char c = text[i];
    if (c == '\n') {
      quote = 0;
    } else if (quote == '"' && c == '\\' && i + 1 < text.size()) {
      out += c;  // an escape: the next character is part of the scalar
      out += text[i + 1];
      i += 2;
      continue;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string quote_yaml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void fill_brand_placeholder(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw_os_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw_os_error(ec);
    const fs::path& path = it->path();
    if (it->is_directory(ec)) {
      fill_brand_placeholder(path, name);
      continue;
    }
    std::string ext = path.extension().string();
    if (ext != ".yaml" && ext != ".yml" && ext != ".md") continue;
    std::string text = read_existing(path);
    if (!text::is_valid_utf8(text)) throw Error(path.string() + " isn't valid UTF-8 text");
    if (text.find("{brand}") == std::string::npos) continue;
    const bool yaml = ext == ".yaml" || ext == ".yml";
    files::write_file_atomic(path, yaml ? with_brand_in_yaml(text, name)
                                        : text::replace_all(std::move(text), "{brand}", name));
  }
  if (ec) throw_os_error(ec);
}

void record_based_on(const projects::Project& source, const fs::path& new_folder,
                     const std::string& new_name) {
  projects::copy_tree(source.path, new_folder, true);
  if (source.kind != projects::Kind::voice) return;
  const fs::path voice = new_folder / "voice";
  auto yaml = read_if_present(voice / "voice.yaml");
  if (!yaml) return;  // the copy stands without lineage
  write_lineage(voice / "voice.yaml", *yaml, new_name, source.name);
  fill_brand_placeholder(voice, new_name);
  std::string changelog = read_if_present(voice / "CHANGELOG.md").value_or("# Changelog\n");
  std::string entry = "- Copied from the " + source.name + " voice as " + new_name + ".";
  files::write_file_atomic(voice / "CHANGELOG.md", with_changelog_entry(changelog, entry));
}

}  // namespace morvane::context
