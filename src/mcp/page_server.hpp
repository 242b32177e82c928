// The tool page server: serves the project folder read-only on 127.0.0.1 to the tool server's own
// headless browser when the tool server was given no page base address.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::net {
class Request;
struct Response;
}  // namespace morvane::net

namespace morvane::mcp {

// Binds 127.0.0.1 on a port the system chooses, starts serving `dir` on the run time (until the
// process ends) and returns "http://127.0.0.1:{port}/". Throws Error when it can't bind.
std::string start_page_server(const std::filesystem::path& dir);

// The file that a request path (still percent-encoded, query removed) names inside `dir`, or
// nothing when it must be refused: the rules of files::confined_request_path (a root or drive
// prefix, "..", a component that begins with "."), or a real location outside the folder (through
// links). Leading "/"s are skipped; the escapes are decoded and read as UTF-8. A folder means its
// "index.html".
std::optional<std::filesystem::path> served_file(const std::filesystem::path& dir,
                                                 std::string_view raw_path);

// Answers one request with the file its path names (the shared folder-file responder): 200 with
// the bytes exactly as stored and the one header content-type, 403 for a refused path, or 404
// when there is no such file; the bodies of 403 and 404 are empty. Only the path is used.
boost::asio::awaitable<net::Response> serve_project_file(std::filesystem::path dir,
                                                         const net::Request& request);

}  // namespace morvane::mcp
