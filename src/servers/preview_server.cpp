#include "servers/preview_server.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "net/content_types.hpp"
#include "net/file_responder.hpp"
#include "servers/page_bridge.hpp"
#include "servers/page_cache.hpp"
#include "servers/request_guard.hpp"
#include "servers/revision_reader.hpp"
#include "core/path_guard.hpp"

namespace morvane::servers {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

struct PreviewServers {
  std::mutex mutex;
  std::map<std::string, std::uint16_t> ports;
  // The servers live for the rest of the run.
  std::vector<std::shared_ptr<net::HttpServer>> servers;
};

PreviewServers& preview_servers() {
  static auto* s = new PreviewServers();
  return *s;
}

// The registered lookup, kept for the rest of the run like the servers: a task still running on
// another thread while the program ends may look a project up after static destruction began
// (a destroyed global handed out a freed lookup and crashed the program at its end).
struct LookupRegistration {
  std::mutex mutex;
  std::shared_ptr<const ProjectLookup> lookup;
};

LookupRegistration& lookup_registration() {
  static auto* r = new LookupRegistration();
  return *r;
}

std::shared_ptr<const ProjectLookup> registered_lookup() {
  auto& r = lookup_registration();
  std::lock_guard lock(r.mutex);
  return r.lookup;
}

// The `raw` flag of a query: present with any value or none. Nothing when the query cannot be
// read (`raw` given twice).
std::optional<bool> read_raw_flag(std::string_view query) {
  int count = 0;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    std::string key = text::percent_decode(pair.substr(0, pair.find('=')));
    for (auto& c : key) {
      if (c == '+') c = ' ';
    }
    if (key == "raw") ++count;
    start = amp + 1;
  }
  if (count > 1) return std::nullopt;
  return count == 1;
}

bool is_hex_revision(std::string_view rev) {
  if (rev.size() < 4 || rev.size() > 40) return false;
  for (char c : rev) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

net::Response bridge_script_response() {
  return net::Response::with_body(200, "text/javascript", std::string(bridge_script()));
}

}  // namespace

std::string preview_address(std::uint16_t port, const std::string& id) {
  return "http://127.0.0.1:" + std::to_string(port) + "/p/" + id + "/";
}

std::string frame_ancestors_policy() {
  std::string out = "frame-ancestors 'self'";
  for (const auto& o : allowed_origins()) out += " " + o;
  return out;
}

void configure_preview_servers(ProjectLookup lookup, std::uint16_t web_bridge_port) {
  {
    auto& r = lookup_registration();
    std::lock_guard lock(r.mutex);
    if (r.lookup) return;
    r.lookup = std::make_shared<const ProjectLookup>(std::move(lookup));
  }
  set_web_bridge_port(web_bridge_port);
}

namespace {

// The answers kept in memory for all preview servers: 64 MiB in at most 4,096 answers; a file
// above 16 MiB is read again for each request.
BodyCache& served_bodies() {
  static auto* cache = new BodyCache(64u << 20, 4096, 16u << 20);
  return *cache;
}

net::Response file_answer(CachedBody body, bool injected) {
  net::Response res;
  res.status = 200;
  res.shared_body = std::move(body.body);
  res.set_header("Content-Type", std::move(body.content_type));
  // On top of the shared responder: pages get the page bridge and name who may frame them.
  if (injected) res.set_header("Content-Security-Policy", frame_ancestors_policy());
  res.set_header("Cache-Control", "no-store");
  return res;
}

// A full commit id names the same tree for good, so what was read at it can be kept for good.
bool is_full_commit_id(std::string_view rev) { return rev.size() == 40 && is_hex_revision(rev); }

}  // namespace

asio::awaitable<net::Response> serve_project_file(const ProjectLookup& lookup, const std::string& id,
                                                  const std::string& relative_path, bool raw) {
  auto folder = lookup(id);
  if (!folder) co_return net::Response::empty(404);
  auto file = net::folder_file_path(*folder, relative_path);
  if (!file) co_return net::Response::empty(403);
  std::string type = net::content_type_for_path(file->filename().string());
  const bool inject = !raw && net::content_type_essence(type) == "text/html";
  // The same file is kept apart as a page with the bridge and as its plain bytes.
  std::string key = (inject ? "page\n" : "file\n") + file->string();
  // A kept answer is served only while the file still has the version it was made from.
  if (auto version = file_version(*file)) {
    if (auto kept = served_bodies().find(key, *version)) co_return file_answer(std::move(*kept), inject);
  }
  // Read beneath the project's folder, as its own name there: never through a link out of it,
  // never waiting on a FIFO, never past the bound; what can't be read so is refused in words.
  auto work = [root = *folder, path = *file, inject, key]() -> std::optional<CachedBody> {
    auto read = read_versioned_file(files::UserFolder::open(root), path.lexically_relative(root).generic_string(),
                                    net::kMaxServedFileBytes);
    if (!read) return std::nullopt;
    std::string sent_type = net::content_type_for_file(path.filename().string(), read->bytes);
    CachedBody body{std::make_shared<const std::string>(
                        inject ? inject_bridge_script(read->bytes) : std::move(read->bytes)),
                    std::move(sent_type)};
    if (read->settled) served_bodies().store(key, read->version, body);
    return body;
  };
  auto task = core::run_blocking(std::move(work));
  std::optional<CachedBody> body;
  try {
    body = co_await std::move(task);
  } catch (const Error& e) {
    co_return net::refused_file_response(error_text(e));
  }
  if (!body) co_return net::Response::empty(404);
  co_return file_answer(std::move(*body), inject);
}

asio::awaitable<net::Response> serve_revision_file(const ProjectLookup& lookup, const std::string& id,
                                                   const std::string& rev, const std::string& path) {
  auto folder = lookup(id);
  if (!folder) co_return net::Response::empty(404);
  if (!is_hex_revision(rev)) co_return net::Response::empty(403);
  auto rel = files::confined_request_path(path);
  if (!rel) co_return net::Response::empty(403);
  // The repository's tree is looked up by the path as given, with "/" between components.
  std::string wanted = *rel;
  if (path.empty() || path.back() == '/' || path.back() == '\\') {
    wanted = wanted.empty() ? "index.html" : wanted + "/index.html";
  }
  auto answer = [](CachedBody body) {
    net::Response res;
    res.status = 200;
    res.set_header("Content-Type", std::move(body.content_type));
    res.set_header("Cache-Control", "max-age=3600");
    res.shared_body = std::move(body.body);
    return res;
  };
  const bool keep = is_full_commit_id(rev);
  std::string key = "revision\n" + folder->string() + "\n" + rev + "\n" + wanted;
  if (keep) {
    if (auto kept = served_bodies().find(key, FileVersion{})) co_return answer(std::move(*kept));
  }
  std::optional<std::string> bytes;
  try {
    auto work = [root = *folder, rev, wanted]() { return read_file_at_revision(root, rev, wanted); };
    bytes = co_await core::run_blocking(std::move(work));
  } catch (...) {
    bytes.reset();
  }
  if (bytes) {
    std::string type = net::content_type_for_file(wanted, *bytes);
    CachedBody body{std::make_shared<const std::string>(std::move(*bytes)), std::move(type)};
    if (keep) served_bodies().store(key, FileVersion{}, body);
    co_return answer(std::move(body));
  }
  if (wanted.size() >= 5 && wanted.compare(wanted.size() - 5, 5, ".html") == 0) {
    co_return net::Response::with_body(404, "text/html", std::string(kMissingAtRevisionNotice));
  }
  co_return net::Response::empty(404);
}

net::Router preview_router(std::string id, std::uint16_t port, ProjectLookup lookup_fn) {
  auto lookup = std::make_shared<const ProjectLookup>(std::move(lookup_fn));
  net::Router router;
  // GET routes; HEAD is answered by the same handlers (the server leaves the body out).
  for (const char* method : {"GET", "HEAD"}) {
    router.add(method, "/p/{id}/", [lookup](net::Request& req) -> asio::awaitable<net::Response> {
      auto raw = read_raw_flag(req.query);
      if (!raw) co_return net::Response::empty(400);
      co_return co_await serve_project_file(*lookup, req.params["id"], "index.html", *raw);
    });
    router.add(method, "/p/{id}/{*path}", [lookup](net::Request& req) -> asio::awaitable<net::Response> {
      auto raw = read_raw_flag(req.query);
      if (!raw) co_return net::Response::empty(400);
      co_return co_await serve_project_file(*lookup, req.params["id"], req.params["path"], *raw);
    });
    router.add(method, "/v/{id}/{rev}/{*path}", [lookup](net::Request& req) -> asio::awaitable<net::Response> {
      co_return co_await serve_revision_file(*lookup, req.params["id"], req.params["rev"], req.params["path"]);
    });
    router.add(method, std::string(kBridgeScriptPath), [](net::Request&) -> asio::awaitable<net::Response> {
      co_return bridge_script_response();
    });
  }
  router.wrap(preview_guard(std::move(id), port));
  return router;
}

std::string ensure_preview_server(const std::string& id) {
  auto fallback = [&] { return preview_address(web_bridge_port(), id); };
  auto lookup = registered_lookup();
  if (!lookup) return fallback();
  if (!(*lookup)(id)) return fallback();
  auto& s = preview_servers();
  std::lock_guard lock(s.mutex);
  if (auto it = s.ports.find(id); it != s.ports.end()) return preview_address(it->second, id);
  std::shared_ptr<net::HttpServer> server;
  try {
    server = net::HttpServer::bind(0);
    server->serve(preview_router(id, server->port(), *lookup));
  } catch (...) {
    return fallback();
  }
  std::uint16_t port = server->port();
  s.servers.push_back(std::move(server));
  s.ports.emplace(id, port);
  return preview_address(port, id);
}

}  // namespace morvane::servers
