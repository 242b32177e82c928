#include "render_jobs/thumbnails.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>
#include <set>

#include "core/event_bus.hpp"
#include "core/async_mutex.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render/rendering_session.hpp"
#include "render_jobs/page_session.hpp"
#include "servers/page_list.hpp"
#include "servers/preview_server.hpp"

namespace morvane::render_jobs {

namespace asio = boost::asio;

namespace {

// Keys (project ids) and template request texts already handed to a render during this run.
struct RequestedThumbnails {
  std::mutex mutex;
  std::set<std::string> keys;
};

RequestedThumbnails& requested_thumbnails() {
  static RequestedThumbnails* set = new RequestedThumbnails();
  return *set;
}

// At most one thumbnail rendering session runs at a time in the process.
core::AsyncMutex& thumbnail_lock() {
  static core::AsyncMutex* lock = new core::AsyncMutex();
  return *lock;
}

// A file's last-write time in nanoseconds since 1970, or nothing when it can't be read.
std::optional<std::int64_t> mtime_ns(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The request text of a template page: the key and the page's time, joined by a line break that
// no key (and so no project id) can hold.
std::string request_text(const std::string& key, std::optional<std::int64_t> page_time) {
  return key + "\n" + (page_time ? std::to_string(*page_time) : std::string("?"));
}

// A picture's version: its last-write time in whole seconds, nothing before 1970 or unreadable.
std::optional<std::uint64_t> file_version(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

void spawn_render(std::vector<ThumbnailJob> jobs) {
  asio::co_spawn(core::io(), render_thumbnails(std::move(jobs)), asio::detached);
}

// One job in a live session: the picture's bytes, written over the old file.
asio::awaitable<void> render_one(render::RenderingSession& session, const ThumbnailJob& job) {
  auto open = render::open_page_strict(session, job.url, kThumbnailWidth, kThumbnailHeight,
                                       kThumbnailScale);
  co_await std::move(open);
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = kThumbnailQuality;
  auto capture = render::capture_screenshot(session, std::move(params));
  std::string bytes = co_await std::move(capture);
  if (bytes.empty()) throw Error("the page gave an empty picture");
  // The picture replaces the old one whole: the web bridge never serves half a file.
  auto write = core::run_blocking([path = job.path, bytes = std::move(bytes)] {
    files::write_file_atomic(path, bytes);
  });
  co_await std::move(write);
}

}  // namespace

std::optional<fs::path> thumbs_dir(const fs::path& data_dir, std::string_view key) {
  if (key.empty() || key.find_first_of("./\\") != std::string_view::npos) return std::nullopt;
  if (key.find('\0') != std::string_view::npos || data_dir.empty()) return std::nullopt;
  return data_dir / "thumbs" / (std::string(key) + ".jpg");
}

std::optional<std::uint64_t> thumbnail_version(const fs::path& data_dir, std::string_view key) {
  auto path = thumbs_dir(data_dir, key);
  if (!path) return std::nullopt;
  return file_version(*path);
}

std::optional<std::pair<std::string, fs::path>> preview_thumb_url(const fs::path& data_dir,
                                                                  const Project& project) {
  if (project.kind == projects::Kind::folder) return std::nullopt;
  const auto pages = servers::list_page_files(project.path);
  if (pages.empty()) return std::nullopt;
  const std::string* chosen = nullptr;
  for (const auto& p : pages) {
    if (p == "index.html") {
      chosen = &p;
      break;
    }
  }
  if (!chosen) {
    for (const auto& p : pages) {
      if (p.find('/') == std::string::npos) {
        chosen = &p;
        break;
      }
    }
  }
  if (!chosen) chosen = &pages.front();
  auto path = thumbs_dir(data_dir, project.id);
  if (!path) return std::nullopt;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  return std::make_pair(servers::ensure_preview_server(project.id) + *chosen + "?raw=1", *path);
}

Json list_thumbnails(const fs::path& data_dir, const std::vector<Project>& projects) {
  Json result = Json::object();
  std::vector<Project> to_render;
  auto& requested = requested_thumbnails();
  std::lock_guard lock(requested.mutex);
  for (const auto& p : projects) {
    if (auto v = thumbnail_version(data_dir, p.id)) {
      result[p.id] = *v;
      continue;
    }
    if (p.kind == projects::Kind::folder) continue;
    if (!requested.keys.insert(p.id).second) continue;
    to_render.push_back(p);
  }
  if (!to_render.empty()) spawn_thumbnail_task(data_dir, std::move(to_render));
  return result;
}

Json thumbnail_entry(const fs::path& data_dir, const std::vector<ThumbnailRequest>& entries) {
  Json result = Json::object();
  std::vector<ThumbnailJob> jobs;
  auto& requested = requested_thumbnails();
  std::lock_guard lock(requested.mutex);
  for (const auto& e : entries) {
    auto path = thumbs_dir(data_dir, e.key);
    if (!path) continue;
    const auto thumb_time = mtime_ns(*path);
    const auto page_time = mtime_ns(e.page_file);
    if (thumb_time && page_time && *thumb_time >= *page_time) {
      if (auto v = thumbnail_version(data_dir, e.key)) result[e.key] = *v;
      continue;
    }
    if (!requested.keys.insert(request_text(e.key, page_time)).second) continue;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    jobs.push_back(ThumbnailJob{e.key, e.url, *path});
  }
  if (!jobs.empty()) spawn_render(std::move(jobs));
  return result;
}

asio::awaitable<void> thumbnail_task(fs::path data_dir, std::vector<Project> projects) {
  std::vector<ThumbnailJob> jobs;
  for (const auto& p : projects) {
    auto target = preview_thumb_url(data_dir, p);
    if (!target) continue;
    jobs.push_back(ThumbnailJob{p.id, std::move(target->first), std::move(target->second)});
  }
  auto render = render_thumbnails(std::move(jobs));
  co_await std::move(render);
}

void spawn_thumbnail_task(fs::path data_dir, std::vector<Project> projects) {
  asio::co_spawn(core::io(), thumbnail_task(std::move(data_dir), std::move(projects)),
                 asio::detached);
}

asio::awaitable<void> render_thumbnails(std::vector<ThumbnailJob> jobs) {
  if (jobs.empty()) co_return;
  auto guard = co_await thumbnail_lock().lock();
  render::RenderingSession session;
  try {
    auto launch = render::launch_renderer();
    session = co_await std::move(launch);
  } catch (...) {
    co_return;  // no engine: the whole batch is dropped, without events
  }
  for (const auto& job : jobs) {
    try {
      auto one = render_one(session, job);
      co_await std::move(one);
    } catch (...) {
      continue;
    }
    auto v = file_version(job.path);
    events::publish_project_event("thumbnail", job.key, "version", v ? Json(*v) : Json(nullptr));
  }
  auto end = end_job_session(session);
  co_await std::move(end);
}

}  // namespace morvane::render_jobs
