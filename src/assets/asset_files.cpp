#include "assets/asset_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <cerrno>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"

namespace morvane::assets {

namespace fs = std::filesystem;

std::string asset_slug(std::string_view text) {
  icu::UnicodeString lower =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  lower.toLower(icu::Locale::getRoot());
  std::string dashed;
  for (int32_t i = 0; i < lower.length();) {
    UChar32 c = lower.char32At(i);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    dashed += keep ? static_cast<char>(c) : '-';
    i += U16_LENGTH(c);
  }
  std::string out;
  int pieces = 0;
  std::size_t at = 0;
  while (at <= dashed.size() && pieces < 6) {
    std::size_t end = dashed.find('-', at);
    if (end == std::string::npos) end = dashed.size();
    if (end > at) {
      if (!out.empty()) out += '-';
      out += dashed.substr(at, end - at);
      ++pieces;
    }
    at = end + 1;
  }
  return out.empty() ? "image" : out;
}

std::string save_asset(const fs::path& project, std::string_view slug, std::string_view extension,
                       std::string_view bytes) {
  // Beneath the project's handle: assets/ is made when missing and never followed as a link.
  const files::UserFolder assets = files::UserFolder::open(project, project.string()).folder("assets", true);
  // The bytes go to the program's temporary file first; each candidate name is then taken with a
  // rename that never replaces anything: choosing the name and placing the file are one step, and
  // the file appears whole.
  files::Temporary made(assets, "asset", files::Temporary::Kind::file);
  int err = files::write_fully(made.file_fd(), bytes);
  if (err == 0 && (::fchmod(made.file_fd(), 0644) != 0 || ::fsync(made.file_fd()) != 0)) err = errno;
  if (err != 0) throw Error("couldn't write to " + (project / "assets").string(), {os_error_text(err)});
  const std::string stem(slug), ext(extension);
  const std::string name = assets.rename_into_free(
      assets, made.name(), [&](int n) { return stem + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext; });
  made.keep();
  return "assets/" + name;
}

}  // namespace morvane::assets
