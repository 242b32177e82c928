// Form bodies of the HTTP client: the URL-encoded form of text fields and the parts of a
// multipart form, with each file's content and media type.
#include <cctype>
#include <unordered_map>

#include "core/files.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/http_client_internal.hpp"

namespace morvane::net {

namespace {

// The first registered MIME type of a file name's extension, or none.
std::optional<std::string> mime_type_for(const std::filesystem::path& path) {
  static const std::unordered_map<std::string, std::string> types = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},      {"avif", "image/avif"},
      {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},     {"bmp", "image/bmp"},
      {"tif", "image/tiff"},       {"tiff", "image/tiff"},      {"pdf", "application/pdf"},
      {"zip", "application/zip"},  {"gz", "application/gzip"},  {"tar", "application/x-tar"},
      {"json", "application/json"}, {"txt", "text/plain"},      {"csv", "text/csv"},
      {"html", "text/html"},       {"htm", "text/html"},        {"css", "text/css"},
      {"js", "text/javascript"},   {"mjs", "text/javascript"},  {"xml", "text/xml"},
      {"md", "text/markdown"},     {"mp4", "video/mp4"},        {"webm", "video/webm"},
      {"mov", "video/quicktime"},  {"mp3", "audio/mpeg"},       {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},        {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},         {"otf", "font/otf"},         {"pptx",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"}};
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  auto it = types.find(text::ascii_lower(ext.substr(1)));
  if (it == types.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](std::string& out, std::string_view s) {
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += text::hex_encode(std::string_view(reinterpret_cast<const char*>(&c), 1), true);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

namespace detail {

std::vector<MimePart> read_form_parts(const std::vector<FormField>& fields) {
  std::vector<MimePart> out;
  for (const auto& f : fields) {
    MimePart p;
    p.name = f.name;
    if (f.is_file) {
      std::filesystem::path path(f.value);
      p.data = files::read_whole_file(path);
      p.filename = text::utf8_lossy(path.filename().string());
      p.type = mime_type_for(path);
    } else {
      p.data = f.value;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace detail

}  // namespace morvane::net
