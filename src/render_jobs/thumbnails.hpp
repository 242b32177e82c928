// Thumbnails: small JPEG pictures of one page each, kept as <app data>/thumbs/<key>.jpg, that the
// interface shows on project and template cards. The listings report the pictures that exist and
// hand the missing (or, for templates, stale) ones to a background render; every picture written
// is announced with the event "thumbnail" {projectId, version}.
//
// All renders go through render_thumbnails, which runs one rendering session at a time for the
// whole process. Its browser outlives the render by kThumbnailBrowserIdle: renders asked for
// within that time (the projects' and the templates' listings, several agents' turns) run in the
// same browser one after another, and a single picture from that warm browser takes well under a
// second instead of a launch each. Once idle, the browser ends and its profile folder goes.
// Nothing here fails towards a caller: a picture that can't be made is missing.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "projects/project.hpp"

namespace morvane::render_jobs {

namespace fs = std::filesystem;
using projects::Project;

// Pictures are the 1280 x 800 CSS-pixel viewport at device scale 0.5 (640 x 400 pixels), JPEG
// at quality 72.
inline constexpr std::uint32_t kThumbnailWidth = 1280;
inline constexpr std::uint32_t kThumbnailHeight = 800;
inline constexpr double kThumbnailScale = 0.5;
inline constexpr int kThumbnailQuality = 72;

// How long the browser of a finished render waits for the next one before it is ended.
inline constexpr std::chrono::milliseconds kThumbnailBrowserIdle{5000};

// One picture to render: the key it is stored and announced under, the page's address on its
// preview server, the thumbnail file, and whether it is a picture of the program's own content (a
// template page or a built-in design system) rather than of a user's project.
// A hold on the project's records for the picture's write (an agent turn's ticket): null once the
// project was removed, and the removal's answer waits while one is held.
using ThumbnailHold = std::function<std::shared_ptr<void>()>;

// `hold`, when set: a picture of a project whose removal began meanwhile is neither rendered nor
// written, and none is written after the removal answered.
struct ThumbnailJob {
  std::string key;
  std::string url;
  fs::path path;
  bool builtin = false;
  ThumbnailHold hold = nullptr;
};

// One template page for thumbnail_entry: its key, its address on the preview server and the
// page file in the project folder.
struct ThumbnailRequest {
  std::string key;
  std::string url;
  fs::path page_file;
};

// <data_dir>/thumbs/<key>.jpg, or nothing when the key contains ".", "/" or "\" (or is empty)
// or there is no data folder. Creates nothing.
std::optional<fs::path> thumbs_dir(const fs::path& data_dir, std::string_view key);
// Removes the picture of `key` from the thumbs folder (a link standing there goes itself); no
// picture, no thumbs folder or a key that names no file is no error. Throws "couldn't remove
// <key>.jpg" with the reason.
void remove_thumbnail(const fs::path& data_dir, std::string_view key);
// The most a stored picture may hold when it is served; a rendered one takes far less.
constexpr std::size_t kMaxThumbnailBytes = std::size_t{16} << 20;

// The thumbnail file's last-write time in whole seconds since 1970, or nothing (no file name
// for the key, no file, a time before 1970).
std::optional<std::uint64_t> thumbnail_version(const fs::path& data_dir, std::string_view key);

// The page a project's picture is taken of, as its render address (preview address, page path,
// "?raw=1") and the thumbnail file: the top-level index.html, else the first top-level page,
// else the first page, in page order. Nothing for a folder project, a folder without pages or an
// id that can't name a file. Creates the thumbs folder and starts the project's preview server.
std::optional<std::pair<std::string, fs::path>> preview_thumb_url(const fs::path& data_dir,
                                                                  const Project& project);

// Project id -> version for the projects that have a picture, in list order. Projects without
// one (not of kind folder, not asked for before during this run) get one background render, with
// the hold `holds` gives for the project's id (none when it gives none): a project whose removal
// began meanwhile gets no picture. Never waits for the render.
Json list_thumbnails(const fs::path& data_dir, const std::vector<Project>& projects,
                     const std::map<std::string, ThumbnailHold>& holds = {});

// Key -> version for the template pages whose picture is at least as new as the page; the
// others are rendered in the background, once per key and page time during this run.
Json thumbnail_entry(const fs::path& data_dir, const std::vector<ThumbnailRequest>& entries);

// Renders the projects' pictures again, whether they exist or not (after an agent's turn, with
// the turn's hold on the project's records).
boost::asio::awaitable<void> thumbnail_task(fs::path data_dir, std::vector<Project> projects,
                                            ThumbnailHold hold = nullptr);
// thumbnail_task as a detached task on the run time.
void spawn_thumbnail_task(fs::path data_dir, std::vector<Project> projects, ThumbnailHold hold = nullptr);

// Registers the after-turn hook that renders a project's picture again when the turn committed,
// or when the project has none yet. Called once at start-up.
void register_thumbnail_after_turn();

// Queues the jobs and renders what is queued, one picture at a time in one browser (the one kept
// from the last render, else a fresh one), writing each picture and publishing its event; a job
// that fails is skipped and logged with its cause. The pictures of users' projects go before the
// built-in ones still waiting, whichever render queued them, so that a project's fresh picture
// never waits behind a listing of templates. A browser that stops answering after a failed job is
// replaced for the next one. Returns once nothing queued is left (its own jobs made or skipped),
// leaving the browser kept for kThumbnailBrowserIdle. Never throws. No jobs: returns at once
// without starting a browser. When no browser can be started, every queued job is dropped.
boost::asio::awaitable<void> render_thumbnails(std::vector<ThumbnailJob> jobs);

// Ends the kept browser now (its process and profile folder), if one is kept. Never throws.
boost::asio::awaitable<void> end_thumbnail_browser();

}  // namespace morvane::render_jobs
