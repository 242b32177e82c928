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
  fs::path folder = project / "assets";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error("couldn't create " + folder.string(), {ec.message()});

  // The bytes go to a private temporary file first; each candidate name is then taken with
  // link(2), which fails when anything stands at that name: choosing the name and creating the
  // file are one step, and the file appears whole.
  std::string tmpl = files::temporary_template(folder / "asset");
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw Error("couldn't write to " + folder.string(), {os_error_text(errno)});
  int err = files::write_fully(fd, bytes);
  if (err == 0 && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmpl.c_str());
    throw Error("couldn't write to " + folder.string(), {os_error_text(err)});
  }

  std::string ext(extension);
  for (unsigned n = 1;; ++n) {
    std::string name = std::string(slug) + (n == 1 ? "" : "-" + std::to_string(n)) + "." + ext;
    fs::path target = folder / name;
    if (::link(tmpl.c_str(), target.c_str()) == 0) {
      ::unlink(tmpl.c_str());
      files::sync_folder(folder);
      return "assets/" + name;
    }
    int e = errno;
    if (e == EEXIST) continue;
    if (e == EPERM || e == EOPNOTSUPP || e == EXDEV || e == EMLINK) {
      // A file system without hard links: an exclusive create of the name, then the bytes.
      int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (out < 0 && errno == EEXIST) continue;
      ::unlink(tmpl.c_str());
      if (out < 0) throw Error("couldn't write " + target.string(), {os_error_text(errno)});
      int w = files::write_fully(out, bytes);
      if (::close(out) != 0 && w == 0) w = errno;
      if (w != 0) {
        ::unlink(target.c_str());
        throw Error("couldn't write " + target.string(), {os_error_text(w)});
      }
      return "assets/" + name;
    }
    ::unlink(tmpl.c_str());
    throw Error("couldn't write " + target.string(), {os_error_text(e)});
  }
}

}  // namespace morvane::assets
