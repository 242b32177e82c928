#include "context/lineage.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/text.hpp"
#include "projects/create.hpp"
#include "projects/project.hpp"

namespace morvane::context {

namespace {

// The largest voice file read here, as the voice readers allow.
constexpr std::size_t kMaxLineageFileBytes = std::size_t{8} << 20;

// A voice file that may be missing, beneath `folder`: its bytes, none when it is missing, or an
// error naming it (also for a link, a file that isn't regular, or one over the limit).
std::optional<std::string> read_if_present(const files::UserFolder& folder, const std::string& name) {
  return folder.read_if_present(name, kMaxLineageFileBytes);
}

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.pop_back();
  }
  return text;
}

void write_lineage(const files::UserFolder& voice, const std::string& text, const std::string& new_name,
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
  voice.write("voice.yaml", out);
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

void fill_brand_placeholder(const files::UserFolder& folder, const std::string& name) {
  std::vector<std::string> names = folder.list();
  std::sort(names.begin(), names.end());
  for (const std::string& entry : names) {
    const auto st = folder.stat(entry);
    if (!st || S_ISLNK(st->st_mode)) continue;  // links are never followed
    if (S_ISDIR(st->st_mode)) {
      fill_brand_placeholder(folder.folder(entry), name);
      continue;
    }
    const std::string ext = fs::path(entry).extension().string();
    if (ext != ".yaml" && ext != ".yml" && ext != ".md") continue;
    std::string text = folder.read(entry, kMaxLineageFileBytes);
    if (!text::is_valid_utf8(text)) throw Error(folder.shown(entry) + " isn't valid UTF-8 text");
    if (text.find("{brand}") == std::string::npos) continue;
    const bool yaml = ext == ".yaml" || ext == ".yml";
    folder.write(entry, yaml ? with_brand_in_yaml(text, name) : text::replace_all(std::move(text), "{brand}", name));
  }
}

void record_based_on(const projects::Project& source, const fs::path& new_folder,
                     const std::string& new_name) {
  const files::UserFolder from = files::UserFolder::open(source.path, source.name);
  // Errors name the copy's files by their full path, as the new project's folder is shown.
  const files::UserFolder parent = files::UserFolder::open(new_folder.parent_path(), new_folder.parent_path().string());
  // The copy is built beside the new folder and swapped in whole: its files are written in place
  // and synced once, together, and a crash or a failure leaves the new folder as it was.
  parent.replace_folder(new_folder.filename().string(), [&](const files::UserFolder& fresh) {
    projects::copy_tree(from, fresh, true);
    if (source.kind != projects::Kind::voice || fresh.kind("voice") != files::EntryKind::folder) return;
    const files::UserFolder voice = fresh.folder("voice");
    auto yaml = read_if_present(voice, "voice.yaml");
    if (!yaml) return;  // the copy stands without lineage
    write_lineage(voice, *yaml, new_name, source.name);
    fill_brand_placeholder(voice, new_name);
    std::string changelog = read_if_present(voice, "CHANGELOG.md").value_or("# Changelog\n");
    std::string entry = "- Copied from the " + source.name + " voice as " + new_name + ".";
    voice.write("CHANGELOG.md", with_changelog_entry(changelog, entry));
  });
}

}  // namespace morvane::context
