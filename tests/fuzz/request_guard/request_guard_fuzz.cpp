// The request guard of the preview servers and the confinement of the files they serve: the real
// guard (servers::preview_guard of project "abc" on port 4242) and router in front of the preview
// routes' file lookups (net::folder_file_path for /p/, files::confined_request_path for /v/).
// The input is a request target on its first line and header lines ("Name: value") after it.
// The project folder holds pages, hidden files (.env, .git/config), a link to a page, and links
// that lead out of the project. Properties, for any request:
// - a route runs only for a path the guard admits (/p/abc/..., /v/abc/..., the bridge script) and
//   a Host of exactly 127.0.0.1:4242 or localhost:4242; everything else is 403;
// - no request names a file outside the project folder (links resolved) or below a hidden name
//   (a component that begins with "."), as named or as resolved;
// - on the answers of the routes and the router, the cross-origin header is set exactly when the
//   Origin is one of the interface's own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>

#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "fuzz_check.hpp"
#include "net/file_responder.hpp"
#include "net/http_server.hpp"
#include "servers/page_bridge.hpp"
#include "servers/request_guard.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace net = morvane::net;

namespace {

constexpr std::uint16_t kPort = 4242;
fs::path g_root;       // the canonical project folder
bool g_route_ran = false;

fs::path write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  return file;
}

// The real location of a file the routes named must be inside the project and not hidden.
void check_confined(const fs::path& file) {
  fs::path real = fs::weakly_canonical(file);
  auto [r, f] = std::mismatch(g_root.begin(), g_root.end(), real.begin(), real.end());
  FUZZ_CHECK(r == g_root.end(), real.string());
  for (; f != real.end(); ++f) FUZZ_CHECK(f->native().empty() || f->native()[0] != '.', real.string());
  fs::path named = file.lexically_relative(g_root);
  for (const auto& c : named) FUZZ_CHECK(c.native().empty() || c.native()[0] != '.', file.string());
}

net::Router make_router() {
  net::Router router;
  router.add("GET", "/p/{id}/", [](net::Request&) -> asio::awaitable<net::Response> {
    g_route_ran = true;
    co_return net::Response::empty(200);
  });
  router.add("GET", "/p/{id}/{*path}", [](net::Request& req) -> asio::awaitable<net::Response> {
    g_route_ran = true;
    FUZZ_CHECK(req.params["id"] == "abc", req.params["id"]);
    auto file = net::folder_file_path(g_root, req.params["path"]);
    if (!file) co_return net::Response::empty(403);
    check_confined(*file);
    co_return net::Response::empty(200);
  });
  router.add("GET", "/v/{id}/{rev}/{*path}", [](net::Request& req) -> asio::awaitable<net::Response> {
    g_route_ran = true;
    auto rel = morvane::files::confined_request_path(req.params["path"]);
    if (!rel) co_return net::Response::empty(403);
    for (const auto& c : fs::path(*rel)) FUZZ_CHECK(c.native()[0] != '.', *rel);
    co_return net::Response::empty(200);
  });
  router.add("GET", std::string(morvane::servers::kBridgeScriptPath),
             [](net::Request&) -> asio::awaitable<net::Response> {
               g_route_ran = true;
               co_return net::Response::empty(200);
             });
  router.wrap(morvane::servers::preview_guard("abc", kPort));
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/morvane-guard-fuzz-XXXXXX";
  fs::path base = ::mkdtemp(pattern);
  fs::path project = base / "abc";
  write(project / "index.html", "<h1>Home</h1>");
  write(project / "pages" / "about.html", "<h1>About</h1>");
  write(project / ".env", "SECRET=1");
  write(project / ".git" / "config", "[core]");
  write(project / ".claude" / "settings.json", "{}");
  write(base / "outside" / "secret.txt", "secret");
  write(base / "abc2" / "index.html", "sibling");
  fs::create_symlink("index.html", project / "home.html");
  fs::create_symlink("../outside", project / "out");
  fs::create_symlink(base / "outside" / "secret.txt", project / "secret.txt");
  fs::create_symlink("../abc2", project / "sibling");
  // Links inside the project that lead to hidden names: what they resolve to is hidden too.
  fs::create_symlink(".env", project / "env.txt");
  fs::create_symlink(".git/config", project / "cfg");
  g_root = fs::canonical(project);
  std::atexit([] { fs::remove_all(g_root.parent_path()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const net::Router router = make_router();
  std::string_view text = fuzz::as_text(data, size);
  net::Request req;
  req.method = "GET";
  std::size_t eol = text.find('\n');
  req.target = std::string(text.substr(0, eol));
  std::size_t q = req.target.find('?');
  req.raw_path = req.target.substr(0, q);
  if (req.raw_path.empty()) req.raw_path = "/";
  req.path = morvane::text::percent_decode(req.raw_path);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  while (eol != std::string_view::npos) {
    std::size_t start = eol + 1;
    eol = text.find('\n', start);
    std::string_view line = text.substr(start, eol == std::string_view::npos ? eol : eol - start);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  g_route_ran = false;
  asio::io_context io;
  std::optional<net::Response> response;
  std::exception_ptr error;
  asio::co_spawn(io, router.handle(req), [&](std::exception_ptr e, net::Response r) {
    error = e;
    response = std::move(r);
  });
  io.run();
  FUZZ_CHECK(!error && response, req.target);

  const std::string* host = req.header("host");
  bool host_ok = host != nullptr && (*host == "127.0.0.1:4242" || *host == "localhost:4242");
  bool admitted = req.raw_path == morvane::servers::kBridgeScriptPath ||
                  req.raw_path.starts_with("/p/abc/") || req.raw_path.starts_with("/v/abc/");
  if (!admitted || !host_ok) {
    FUZZ_CHECK(response->status == 403 && !g_route_ran, req.target);
    FUZZ_CHECK(response->headers.empty(), req.target);
    return 0;
  }
  // An admitted request may still be refused by the guard's own later checks; the cross-origin
  // headers are looked at on the answers of the routes and the router.
  if (!g_route_ran && (response->status == 403 || response->status == 400)) return 0;
  const std::string* origin = req.header("origin");
  const std::string* allowed = response->header("Access-Control-Allow-Origin");
  bool expect = origin != nullptr && morvane::text::is_visible_ascii(*origin) &&
                morvane::servers::is_allowed_origin(*origin);
  FUZZ_CHECK(expect == (allowed != nullptr), origin != nullptr ? *origin : std::string("(none)"));
  if (allowed) FUZZ_CHECK(*allowed == *origin, *allowed);
  return 0;
}
