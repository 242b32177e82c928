// What the four publishing hand-offs share: the slug, the reading of service replies, the
// temporary files and the walk over a project folder's publishable files.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "handoff/handoff.hpp"
#include "handoff/requests.hpp"
#include "core/text.hpp"

#include <unicode/unistr.h>

namespace morvane::handoff {

// Gives 1 to 40 characters out of a-z, 0-9 and the dash. "Über Café 2" is lower-cased, then "ü" is
// dropped at the start, and "é" with the space after it makes a single dash: "ber-caf-2".
std::string project_slug(std::string_view name) {
  // Unicode lower-casing first, so "Über" loses only its one non-ASCII letter.
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower()
      .toUTF8String(lowered);
  std::string slug;
  bool pending_dash = false;
  std::size_t i = 0;
  while (i < lowered.size()) {
    unsigned char c = static_cast<unsigned char>(lowered[i]);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) {
      // A dash is written only once another letter or digit follows, so a run of separators gives
      // one dash and none is put at the start.
      if (pending_dash && !slug.empty()) slug.push_back('-');
      pending_dash = false;
      slug.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    pending_dash = true;
    // One character, however many bytes it takes, is one separator.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i += len;
  }
  // The slug is pure ASCII here, so the cut cannot split a character.
  if (slug.size() > 40) slug.resize(40);
  if (slug.empty()) slug = "morvane-design";
  return slug;
}

// Returns the parsed body for a 2xx status, or a null value when that body is not valid JSON, so
// callers must check its shape. Any other status throws, with the reason taken from error.message,
// then message, then error as a plain string. A 404 with {"error":"gone"} ends in "failed (HTTP
// 404): gone".
Json check_service_reply(std::uint16_t status, const std::string& body, std::string_view label) {
  Json value = json::parse(body).value_or(Json());
  if (status >= 200 && status <= 299) return value;
  std::string text;
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_object() && error->contains("message") &&
        (*error)["message"].is_string()) {
      text = (*error)["message"].get<std::string>();
    } else if (auto message = json::text_member(value, "message")) {
      text = *message;
    } else if (error != value.end() && error->is_string()) {
      text = error->get<std::string>();
    }
  }
  throw Error(std::string(label) + " failed (HTTP " + std::to_string(status) + "): " + text);
}

// The request bodies and the shared picture live in the system's temporary folder, under a
// fresh name mkstemps made for the program alone (mode 0600): no folder of the user's.
fs::path make_temp_file(std::string_view extension) {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  std::string suffix = "." + std::string(extension);
  std::string pattern = (folder / ("morvane-XXXXXX" + suffix)).string();
  // mkstemps replaces the six X's in place, so pattern then holds the real name. It needs the
  // suffix length, dot included, because the X's are not at the end. The file exists from here on
  // and the caller must remove it.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    throw Error("couldn't make a temporary file", {std::error_code(errno, std::generic_category()).message()});
  }
  ::close(fd);
  return pattern;
}

// On success the caller owns the file. If writing fails, the file already made is removed before
// the exception goes on.
fs::path write_json_temp_file(const Json& value) {
  fs::path path = make_temp_file("json");
  std::string text = json::compact(value);
  try {
    files::write_file_atomic(path, text, 0600);
  } catch (...) {
    remove_quietly(path);
    throw;
  }
  return path;
}

// Uses the overload that reports through an error code, because this runs in a destructor and in a
// catch block, where a second exception would end the program or hide the first. A missing file is
// no error.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Walks with its own stack rather than by recursion. The result is in no fixed order, and a folder
// that can't be opened is skipped while the others are still collected.
std::vector<SiteFile> collect_site_files(const fs::path& project_folder) {
  std::vector<SiteFile> found;
  std::vector<fs::path> stack{project_folder};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& entry = it->path();
      std::string name = text::utf8_lossy(entry.filename().string());
      // These names are skipped at every depth, for files and folders alike.
      if (name.empty() || name[0] == '.' || name == "uploads" || name == "node_modules") continue;
      std::error_code sec;
      // symlink_status looks at the link itself. Links are skipped, so the walk neither follows
      // one out of the project nor circles through one.
      fs::file_status status = fs::symlink_status(entry, sec);
      if (sec || fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        stack.push_back(entry);
      } else if (fs::is_regular_file(status)) {
        // The first part is the path relative to the project with forward slashes, such as
        // "css/a.css". The second keeps the entry's own path, because the lossy conversion may
        // change a name that isn't valid UTF-8.
        found.push_back({text::utf8_lossy(entry.lexically_relative(project_folder).generic_string()), entry});
      }
    }
  }
  return found;
}

// An empty path means there is nothing to remove.
TempFile::~TempFile() {
  if (!path.empty()) remove_quietly(path);
}

net::HeaderList bearer_headers(const std::string& secret) {
  return {{"Authorization", "Bearer " + secret}};
}

// The strings are taken by value because the coroutine may suspend, and a reference could outlive
// the caller's argument. An empty secret counts as not connected.
boost::asio::awaitable<std::string> require_secret(std::string provider, std::string service) {
  auto op = account::get_secret(provider);
  std::optional<std::string> secret = co_await std::move(op);
  if (!secret || secret->empty()) {
    throw Error("connect " + service + " in Settings \u2192 Integrations first");
  }
  co_return *secret;
}

std::string path_piece(std::string_view id) { return text::percent_encode(id); }

}  // namespace morvane::handoff
