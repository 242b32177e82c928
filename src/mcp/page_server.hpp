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

// Decodes "%XX" escapes ('+' stays '+'; a '%' without two hex digits stays as it is) and reads the
// bytes as UTF-8, invalid sequences becoming U+FFFD.
std::string percent_decode(std::string_view text);


// The file that a request path (still percent-encoded, query removed) names inside `dir`, or
// nothing when it must be refused: "..", a root or drive prefix, or a real location outside the
// folder (through links). A folder means its "index.html".
std::optional<std::filesystem::path> served_file(const std::filesystem::path& dir,
                                                 std::string_view raw_path);

// Answers one request with the file its path names: 200 with the bytes exactly as stored and the
// one header content-type, or 404 with an empty body. Only the path of the request is used.
boost::asio::awaitable<net::Response> serve_project_file(std::filesystem::path dir,
                                                         const net::Request& request);

// The media type by the final component's extension, without regard to case;
// "application/octet-stream" when there is none or it is unknown.
std::string media_type(const std::filesystem::path& file);

}  // namespace morvane::mcp
