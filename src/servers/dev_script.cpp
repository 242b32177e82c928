/*
 * Works out from a folder's package.json and lock files how to start its dev server.
 * detect_dev_script picks the script and manager, and port_arguments takes the resulting arguments
 * back to look up that script's command. Each call reads package.json anew, so an edit between the
 * two calls is seen by the second.
 */
#include "servers/dev_script.hpp"

#include <unicode/utf8.h>

#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;

namespace {

// The largest package.json read for its scripts.
constexpr std::size_t kMaxDevPackageJsonBytes = std::size_t{8} << 20;

// The folder's package.json as a JSON object: read as a regular file within the limit, through a
// link only while it stays inside the folder (the folder may hold anything its owner or a teammate
// put there); none when it is missing, and otherwise the reason it can't be used in `why`.
std::optional<Json> read_package_json(const fs::path& folder, std::string* why = nullptr) {
  std::optional<std::string> text;
  try {
    text = files::UserFolder::open(folder).read_if_present("package.json", kMaxDevPackageJsonBytes, true);
  } catch (const Error& e) {
    if (why) *why = error_text(e);
    return std::nullopt;
  }
  // A missing file leaves `why` untouched, so the text the caller put there beforehand stands.
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) {
    if (why) *why = "package.json isn't a valid JSON object";
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string first_word(std::string_view text) {
  std::vector<std::string> words = text::split_white_space(text);
  return words.empty() ? std::string() : std::move(words.front());
}

// The loop stops only at character starts, so `also`, an ASCII character, can't match inside a
// longer sequence. U8_NEXT moves `i` past the character, which is why its start is kept in `at`.
// In "a, b" the comma gives 1; without `also` the space gives 2.
std::size_t find_space_or(std::string_view text, char also) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t at = i;
    if (also != 0 && text[static_cast<std::size_t>(at)] == also) return static_cast<std::size_t>(at);
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (text::is_white_space(c)) return static_cast<std::size_t>(at);
  }
  return text.size();
}

std::optional<DevScript> detect_dev_script(const fs::path& folder, std::string* why) {
  // Set first as the default reason; read_package_json overwrites it only when the file is there
  // but can't be used.
  if (why) *why = "no dev script found in package.json";
  auto pkg = read_package_json(folder, why);
  if (!pkg) return std::nullopt;
  auto scripts = pkg->find("scripts");
  if (scripts == pkg->end() || !scripts->is_object()) return std::nullopt;
  std::string script;
  // The order is the preference: with both "start" and "dev" present, "dev" is taken.
  for (const char* name : {"dev", "start", "serve"}) {
    if (scripts->contains(name)) {
      script = name;
      break;
    }
  }
  if (script.empty()) return std::nullopt;
  std::string manager = "npm";
  // With several lock files the first match wins, pnpm before yarn before bun; npm remains when
  // none is found.
  if (files::entry_exists(folder / "pnpm-lock.yaml")) manager = "pnpm";
  else if (files::entry_exists(folder / "yarn.lock")) manager = "yarn";
  else if (files::entry_exists(folder / "bun.lockb") || files::entry_exists(folder / "bun.lock")) manager = "bun";
  DevScript out;
  out.manager = manager;
  // port_arguments relies on the script name being the second element.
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
  // Only the very first word counts: "vite --host" with port 5173 gives "--port 5173", while
  // "NODE_ENV=test vite" gives nothing.
  std::string word = first_word(entry->get_ref<const std::string&>());
  if (word == "vite" || word == "astro") return {"--port", std::to_string(port)};
  if (word == "next" || word == "nuxt" || word == "nuxi") return {"-p", std::to_string(port)};
  return {};
}

}  // namespace morvane::servers
