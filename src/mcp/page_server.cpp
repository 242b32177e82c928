#include "mcp/page_server.hpp"

#include <cctype>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "servers/content_types.hpp"
#include "tools/path_guard.hpp"

namespace morvane::mcp {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one. When it is not,
// `bad` is the length of its maximal ill-formed prefix (at least 1), which becomes one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = k + 1;
  }
  return len;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    std::size_t len = utf8_sequence(bytes, i, bad);
    if (len > 0) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

// True when the decoded request path could leave the folder or names a root: a ".." component,
// a leading separator (also an encoded one), or a drive prefix in the first component.
bool escapes_folder(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return true;
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return true;
    if (first && part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) &&
        part[1] == ':') {
      return true;
    }
    first = false;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_lossy(bytes);
}

std::optional<fs::path> served_file(const fs::path& dir, std::string_view raw_path) {
  std::size_t skip = raw_path.find_first_not_of('/');
  std::string decoded =
      percent_decode(skip == std::string_view::npos ? std::string_view() : raw_path.substr(skip));
  if (escapes_folder(decoded)) return std::nullopt;
  fs::path file = decoded.empty() ? dir : dir / decoded;
  std::error_code ec;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // The real location must stay inside the project folder, links included.
  if (!tools::path_is_inside(dir, file)) return std::nullopt;
  return file;
}

std::string media_type(const fs::path& file) {
  return servers::content_type_for_path(file.filename().string());
}

boost::asio::awaitable<net::Response> serve_project_file(fs::path dir, const net::Request& request) {
  auto file = served_file(dir, request.raw_path);
  if (!file) co_return net::Response::empty(404);
  // Named, not a temporary inside the co_await: g++ 12 mishandles temporaries with non-trivial
  // destructors there.
  auto read = [path = *file] { return files::read_file(path); };
  std::optional<std::string> bytes = co_await core::run_blocking(std::move(read));
  if (!bytes) co_return net::Response::empty(404);
  co_return net::Response::with_body(200, media_type(*file), std::move(*bytes));
}

std::string start_page_server(const fs::path& dir) {
  auto server = net::HttpServer::bind(0);
  std::uint16_t port = server->port();
  net::Router router;
  // No routes: every request, whatever its method or path, is a file of the project folder.
  router.wrap([dir](net::Request& request, const net::Handler&) {
    return serve_project_file(dir, request);
  });
  server->serve(std::move(router));
  // Serves until the process ends; nothing stops it.
  static std::shared_ptr<net::HttpServer> kept;
  kept = std::move(server);
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace morvane::mcp
