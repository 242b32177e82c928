// Form bodies of the HTTP client: the URL-encoded form of text fields and the parts of a
// multipart form, with each file's content and its type from the shared content-type table.
#include <cctype>

#include "core/files.hpp"
#include "core/text.hpp"
#include "net/content_types.hpp"
#include "net/http_client.hpp"
#include "net/http_client_internal.hpp"

namespace morvane::net {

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
      // The shared table; a file of an unknown kind goes without a type of its own.
      if (auto type = content_type_for_extension(path_extension(p.filename.value_or("")))) {
        p.type = std::string(*type);
      }
    } else {
      p.data = f.value;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace detail

}  // namespace morvane::net
