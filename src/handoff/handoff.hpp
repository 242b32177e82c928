// Hand-off: a finished design sent where the team works. A picture of a page posted to a Slack
// channel or added to a Miro board, the project folder published as a static site on Vercel or
// Netlify. Every request carries the user's own key from the credential store as a bearer token;
// with no key stored nothing is sent and the call fails with "connect <Service> in Settings →
// Integrations first". Service refusals read "<label> failed (HTTP <status>): <text>" (Miro,
// Vercel, Netlify) or "Slack: <error>".
//
// Temporary files (JSON request bodies, the Netlify archive, the files staged for it) are made
// with mkstemp under names that begin with "morvane-" in the system's temporary folder and are
// deleted when the request that uses them has ended, whatever its outcome.
//
// The face of the handoff room. All operations are coroutines on the run time; file work goes to
// the blocking pool.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::handoff {

namespace fs = std::filesystem;

// The project's name as a lower-case dash-separated slug of at most 40 characters (every
// character that is not an ASCII letter or digit separates pieces), "morvane-design" when empty.
std::string project_slug(std::string_view name);

// A service reply read leniently: the parsed body (null when it is not JSON) for a 2xx status,
// else fails with "<label> failed (HTTP <status>): <text>", the text being the body's
// error.message, message, or error string, else empty.
Json check_service_reply(std::uint16_t status, const std::string& body, std::string_view label);

// A new, empty file "morvane-<random>.<extension>" in the temporary folder, made with mkstemps so
// two calls never share a name. Fails with the file system's error.
fs::path make_temp_file(std::string_view extension);

// The value as compact JSON in a new temporary ".json" file; its path. Nothing is left behind
// when writing fails.
fs::path write_json_temp_file(const Json& value);

// One publishable file of a project folder.
struct SiteFile {
  std::string relative;  // relative to the project folder, "/" between names
  fs::path path;
};

// The publishable files of a project folder: everything except names that begin with "." (at any
// depth: .git, .env, agent settings), folders and files named exactly "uploads" or
// "node_modules", and symbolic links. Never fails; a folder that cannot be listed is skipped.
std::vector<SiteFile> collect_site_files(const fs::path& project_folder);

// The most of one site file a publishing hand-off reads; a larger one is left out.
inline constexpr std::size_t kMaxSiteFileBytes = std::size_t{64} << 20;

// Posts the picture to the Slack channel with a comment naming the project (and linking the
// published site when there is one). The permalink of the posted file.
boost::asio::awaitable<std::string> share_to_slack(fs::path picture, std::string project_name,
                                                   std::string channel,
                                                   std::optional<std::string> published);

// Adds the picture to the Miro board (a new board named after the project when `board_id` is
// absent or blank). The board's web address.
boost::asio::awaitable<std::string> share_to_miro(fs::path picture, std::string project_name,
                                                  std::optional<std::string> board_id);

// Deploys the project folder's site files inline as a Vercel production deployment and polls
// until it is ready (at most 60 polls, 2 s apart). The public "https://" address.
boost::asio::awaitable<std::string> share_to_vercel(fs::path project_folder,
                                                    std::string project_name);

// Deploys the project folder's site files as one ZIP to the stored Netlify site, or to a new site
// made first. The public address and the site id.
boost::asio::awaitable<std::pair<std::string, std::string>> share_to_netlify(
    std::optional<std::string> site_id, fs::path project_folder, std::string project_name);

}  // namespace morvane::handoff
