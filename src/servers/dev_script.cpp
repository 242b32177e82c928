#include "servers/dev_script.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/json.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;

namespace {

std::optional<Json> read_package_json(const fs::path& folder) {
  auto text = files::read_file(folder / "package.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Decodes one UTF-8 code point at s[i]; advances i. Invalid bytes decode as themselves (never
// white space).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string first_word(std::string_view text) {
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = next_code_point(text, i);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) return std::string(text.substr(start, at - start));
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::size_t find_space_or(std::string_view text, char also) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (also != 0 && text[i] == also) return at;
    if (is_unicode_space(next_code_point(text, i))) return at;
  }
  return text.size();
}

std::optional<DevScript> detect_dev_script(const fs::path& folder) {
  auto pkg = read_package_json(folder);
  if (!pkg) return std::nullopt;
  auto scripts = pkg->find("scripts");
  if (scripts == pkg->end() || !scripts->is_object()) return std::nullopt;
  std::string script;
  for (const char* name : {"dev", "start", "serve"}) {
    if (scripts->contains(name)) {
      script = name;
      break;
    }
  }
  if (script.empty()) return std::nullopt;
  std::string manager = "npm";
  if (entry_exists(folder / "pnpm-lock.yaml")) manager = "pnpm";
  else if (entry_exists(folder / "yarn.lock")) manager = "yarn";
  else if (entry_exists(folder / "bun.lockb") || entry_exists(folder / "bun.lock")) manager = "bun";
  DevScript out;
  out.manager = manager;
  out.args = {"run", script};
  out.command = manager + " run " + script;
  return out;
}

std::vector<std::string> port_arguments(const fs::path& folder, const std::vector<std::string>& args,
                                        std::uint16_t port) {
  if (args.size() < 2) return {};
  auto pkg = read_package_json(folder);
  if (!pkg) return {};
  auto scripts = pkg->find("scripts");
  if (scripts == pkg->end() || !scripts->is_object()) return {};
  auto entry = scripts->find(args[1]);
  if (entry == scripts->end() || !entry->is_string()) return {};
  std::string word = first_word(entry->get_ref<const std::string&>());
  if (word == "vite" || word == "astro") return {"--port", std::to_string(port)};
  if (word == "next" || word == "nuxt" || word == "nuxi") return {"-p", std::to_string(port)};
  return {};
}

}  // namespace morvane::servers
