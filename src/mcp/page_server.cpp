#include "mcp/page_server.hpp"

#include <cctype>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/http_server.hpp"
#include "net/content_types.hpp"
#include "core/path_guard.hpp"

namespace morvane::mcp {

namespace fs = std::filesystem;

std::string percent_decode(std::string_view text) {
  return text::utf8_lossy(text::percent_decode(text));
}

std::optional<fs::path> served_file(const fs::path& dir, std::string_view raw_path) {
  std::size_t skip = raw_path.find_first_not_of('/');
  std::string decoded =
      percent_decode(skip == std::string_view::npos ? std::string_view() : raw_path.substr(skip));
  if (files::leaves_folder(decoded)) return std::nullopt;
  fs::path file = decoded.empty() ? dir : dir / decoded;
  std::error_code ec;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // The real location must stay inside the project folder, links included.
  if (!files::path_is_inside(dir, file)) return std::nullopt;
  return file;
}

std::string media_type(const fs::path& file) {
  return net::content_type_for_path(file.filename().string());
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
