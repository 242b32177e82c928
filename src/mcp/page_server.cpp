#include "mcp/page_server.hpp"

#include "core/text.hpp"
#include "net/file_responder.hpp"
#include "net/http_server.hpp"

namespace morvane::mcp {

namespace fs = std::filesystem;

namespace {

// The project-relative path of a request path: the leading "/"s go, the escapes are decoded and
// the bytes read as UTF-8 (invalid sequences becoming U+FFFD).
std::string relative_path_of(std::string_view raw_path) {
  std::size_t skip = raw_path.find_first_not_of('/');
  if (skip == std::string_view::npos) return {};
  return text::utf8_lossy(text::percent_decode(raw_path.substr(skip)));
}

}  // namespace

std::optional<fs::path> served_file(const fs::path& dir, std::string_view raw_path) {
  return net::folder_file_path(dir, relative_path_of(raw_path));
}

boost::asio::awaitable<net::Response> serve_project_file(fs::path dir, const net::Request& request) {
  auto reading = net::read_folder_file(std::move(dir), relative_path_of(request.raw_path));
  net::FolderFile file = co_await std::move(reading);
  co_return net::folder_file_response(std::move(file));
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
