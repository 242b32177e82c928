// Netlify: each project is one Netlify site; the first publish makes it, every publish sends the
// project's site files as one ZIP deploy. The archive holds exactly the files a Vercel publish
// would send: nothing whose name begins with "." (.git, .env, agent settings), no "uploads" or
// "node_modules" at any depth, no symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "export/zip_folder.hpp"
#include "handoff/handoff.hpp"
#include "handoff/requests.hpp"

namespace morvane::handoff {

namespace {

// The tag after a new site's name: the Unix time in lower-case hexadecimal without its first
// three digits (the last five for present dates).
std::string time_tag() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(seconds));
  std::string text = hex;
  return text.size() > 3 ? text.substr(3) : std::string();
}

// Packs the site files into `archive`: they are linked (or copied) into a private staging folder
// first, so the one ZIP writer packs exactly the chosen files.
void pack_site(const fs::path& project_folder, const fs::path& archive) {
  // The staging folder is the program's own private temporary folder, not a user's.
  files::TempDir stage("morvane-site-");
  const files::UserFolder project = files::UserFolder::open(project_folder);
  const files::UserFolder staged = files::UserFolder::open(stage.path());
  for (const SiteFile& f : collect_site_files(project_folder)) {
    // Copied beneath the project's handle: never through a link put there since it was listed,
    // never a FIFO, at most the bound of one site file.
    const auto st = project.stat(f.relative);
    if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > kMaxSiteFileBytes) continue;
    const auto slash = f.relative.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : f.relative.substr(0, slash);
    const std::string name = f.relative.substr(slash == std::string::npos ? 0 : slash + 1);
    const files::UserFolder from = dir.empty() ? files::UserFolder::open(project_folder) : project.folder(dir);
    const files::UserFolder into = dir.empty() ? files::UserFolder::open(stage.path()) : staged.folder(dir, true);
    // A hard link of the very entry (a link put there meanwhile is linked as a link, which the
    // ZIP writer leaves out); a copy where the file system refuses one.
    if (::linkat(from.fd(), name.c_str(), into.fd(), name.c_str(), 0) != 0) into.copy_in(name, from, name);
  }
  exporting::zip_folder(stage.path(), archive, std::nullopt, {});
}

}  // namespace

boost::asio::awaitable<std::pair<std::string, std::string>> share_to_netlify(
    std::optional<std::string> site_id, fs::path project_folder, std::string project_name) {
  auto secret_op = require_secret("netlify", "Netlify");
  std::string token = co_await std::move(secret_op);
  std::string api = endpoints::base(endpoints::Key::netlify_api);

  std::string site;
  if (site_id) {
    site = *site_id;
  } else {
    Json request = Json::object();
    request["name"] = project_slug(project_name) + "-" + time_tag();
    TempFile body_file(write_json_temp_file(request));
    net::HeaderList headers = bearer_headers(token);
    headers.emplace_back("Content-Type", "application/json");
    auto create_op = net::http_request("POST", api + "/api/v1/sites", std::move(headers),
                                       body_file.path, {"Authorization"});
    net::HttpReply created = co_await std::move(create_op);
    Json reply = check_service_reply(created.status, created.body, "Creating the Netlify site");
    site = reply.is_object() ? json::text_member(reply, "id").value_or("") : std::string();
  }

  TempFile archive(make_temp_file("zip"));
  auto pack = core::run_blocking([project_folder, path = archive.path]() -> std::optional<std::string> {
    try {
      pack_site(project_folder, path);
      return std::nullopt;
    } catch (const Error& e) {
      return error_text(e);
    } catch (const std::exception& e) {
      return exception_words(e);
    }
  });
  if (std::optional<std::string> failure = co_await std::move(pack)) {
    throw Error("couldn't package the site", {*failure});
  }
  net::HeaderList headers = bearer_headers(token);
  headers.emplace_back("Content-Type", "application/zip");
  auto deploy_op = net::http_request("POST", api + "/api/v1/sites/" + path_piece(site) + "/deploys",
                                     std::move(headers), archive.path, {"Authorization"});
  net::HttpReply deployed = co_await std::move(deploy_op);
  Json reply = check_service_reply(deployed.status, deployed.body, "Netlify deploy");
  std::string address;
  if (reply.is_object()) {
    address = json::text_member(reply, "ssl_url").value_or(json::text_member(reply, "url").value_or(""));
  }
  co_return std::make_pair(address, site);
}

}  // namespace morvane::handoff
