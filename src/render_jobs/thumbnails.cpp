#include "render_jobs/thumbnails.hpp"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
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

// The jobs waiting for the thumbnail browser: users' projects first, then the built-in pictures,
// each in the order queued. Whoever holds the thumbnail lock renders them until none is left.
struct PendingThumbnails {
  std::mutex mutex;
  std::deque<ThumbnailJob> user;
  std::deque<ThumbnailJob> builtin;
};

PendingThumbnails& pending_thumbnails() {
  static PendingThumbnails* pending = new PendingThumbnails();
  return *pending;
}

void queue_thumbnails(std::vector<ThumbnailJob> jobs) {
  auto& pending = pending_thumbnails();
  std::lock_guard lock(pending.mutex);
  for (auto& job : jobs) (job.builtin ? pending.builtin : pending.user).push_back(std::move(job));
}

std::optional<ThumbnailJob> next_thumbnail() {
  auto& pending = pending_thumbnails();
  std::lock_guard lock(pending.mutex);
  for (auto* queue : {&pending.user, &pending.builtin}) {
    if (queue->empty()) continue;
    ThumbnailJob job = std::move(queue->front());
    queue->pop_front();
    return job;
  }
  return std::nullopt;
}

std::size_t drop_pending_thumbnails() {
  auto& pending = pending_thumbnails();
  std::lock_guard lock(pending.mutex);
  const std::size_t n = pending.user.size() + pending.builtin.size();
  pending.user.clear();
  pending.builtin.clear();
  return n;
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

// A picture's version: its last-write time in whole seconds; nothing before 1970, or when no
// regular file stands there (a link or a FIFO is no picture of ours: the next render replaces it).
std::optional<std::uint64_t> file_version(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The program's folder of pictures, made when missing; false when it can't be.
bool make_thumbs_folder(const fs::path& folder) {
  try {
    files::UserFolder::open_or_make(folder, folder.string());
    return true;
  } catch (const Error& e) {
    report_error("couldn't make the thumbnails folder", error_text(e));
    return false;
  }
}

void spawn_render(std::vector<ThumbnailJob> jobs) {
  core::spawn_detached(core::io(), render_thumbnails(std::move(jobs)), "rendering thumbnails");
}

// How a job in a live session ended.
enum class RenderOutcome {
  made,     // the picture's bytes were written over the old file
  refused,  // the browser answered that the page couldn't be opened: it is neither gone nor stuck
  failed,   // anything else: whether the browser still answers is checked
  dropped,  // the project was removed meanwhile: nothing was written, nothing is said
};

// Whether the job's project is still there to be pictured (always, for a job without a hold).
bool still_wanted(const ThumbnailJob& job) { return !job.hold || job.hold() != nullptr; }

// How render_one ended: the browser's reason when it couldn't open the page; `written` false when
// the project was removed before the picture could be written.
struct RenderResult {
  std::optional<std::string> refusal;
  bool written = false;
};

// One job in a live session: the picture's bytes, written over the old file under the job's hold.
asio::awaitable<RenderResult> render_one(render::RenderingSession& session, const ThumbnailJob& job) {
  auto open = render::open_page_or_refusal(session, job.url, kThumbnailWidth, kThumbnailHeight,
                                           kThumbnailScale);
  if (auto refusal = co_await std::move(open)) co_return RenderResult{std::move(refusal), false};
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = kThumbnailQuality;
  auto capture = render::capture_screenshot(session, std::move(params));
  std::string bytes = co_await std::move(capture);
  if (bytes.empty()) throw Error("the page gave an empty picture");
  // The picture replaces the old one whole: the web bridge never serves half a file. The hold
  // spans the write, so a removal answers before it or after it, never while it runs.
  auto write = core::run_blocking([path = job.path, bytes = std::move(bytes), hold = job.hold] {
    const std::shared_ptr<void> held = hold ? hold() : nullptr;
    if (hold && !held) return false;
    files::write_file_atomic(path, bytes);
    return true;
  });
  const bool written = co_await std::move(write);
  co_return RenderResult{std::nullopt, written};
}

// render_one that reports how it ended instead of throwing; a failure is logged with its cause.
asio::awaitable<RenderOutcome> try_render_one(render::RenderingSession& session,
                                              const ThumbnailJob& job) {
  const std::string what = "couldn't make the thumbnail " + job.key + " of " + job.url;
  try {
    auto one = render_one(session, job);
    RenderResult result = co_await std::move(one);
    if (result.refusal) {
      report_error(what, "couldn't open " + job.url + ": " + *result.refusal);
      co_return RenderOutcome::refused;
    }
    if (!result.written) co_return RenderOutcome::dropped;
  } catch (...) {
    report_error(what, std::current_exception());
    co_return RenderOutcome::failed;
  }
  co_return RenderOutcome::made;
}

// How long the browser may take to answer the checks below before it counts as gone.
constexpr std::chrono::milliseconds kBrowserCheckTimeout{3000};

// Whether the browser still answers on its page (a crashed browser, or a page stuck in a script,
// does not): the one after a failed job decides whether the next job may use it.
asio::awaitable<bool> still_answers(render::RenderingSession& session) {
  if (!session.live()) co_return false;
  try {
    auto check = render::evaluate(session, "1", kBrowserCheckTimeout);
    co_await std::move(check);
  } catch (...) {
    co_return false;
  }
  co_return true;
}

// The browser kept after a render for kThumbnailBrowserIdle, so that renders asked for close
// together (a listing of all projects followed by the templates', several agents' turns ending
// within seconds) share one launch and a single picture from a warm browser is quick. Whoever
// takes it out owns it; the slot's mutex is never held across a wait.
struct KeptBrowser {
  std::mutex mutex;
  render::RenderingSession session;  // not live: none is kept
  // Changes whenever a browser is put in or taken out, so that an idle timer knows whether the
  // browser it was started for is still the one waiting.
  std::uint64_t generation = 0;
};

KeptBrowser& kept_browser() {
  static KeptBrowser* kept = new KeptBrowser();
  return *kept;
}

// Takes the kept browser out (none: a session that isn't live); with `generation`, only while it
// is still the one that was put in then.
render::RenderingSession take_kept_browser(std::optional<std::uint64_t> generation = std::nullopt) {
  auto& kept = kept_browser();
  std::lock_guard lock(kept.mutex);
  if (generation && kept.generation != *generation) return {};
  ++kept.generation;
  return std::move(kept.session);
}

// Ends the kept browser once it has waited kThumbnailBrowserIdle without being taken.
asio::awaitable<void> end_when_idle(std::uint64_t generation) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kThumbnailBrowserIdle);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await std::move(wait);
  render::RenderingSession session = take_kept_browser(generation);
  if (!session.live()) co_return;
  auto end = end_job_session(session);
  co_await std::move(end);
}

// Leaves a browser for the next render, on a blank page so that the last page's scripts and
// animations don't run while it waits; one that doesn't get there is ended instead.
asio::awaitable<void> keep_browser(render::RenderingSession session) {
  if (!session.live()) co_return;
  bool blank = true;
  try {
    Json params = Json::object();
    params["url"] = "about:blank";
    auto go = render::cdp_call(session, "Page.navigate", std::move(params), kBrowserCheckTimeout);
    co_await std::move(go);
  } catch (...) {
    blank = false;
  }
  if (!blank) {
    auto end = end_job_session(session);
    co_await std::move(end);
    co_return;
  }
  std::uint64_t generation = 0;
  {
    auto& kept = kept_browser();
    std::lock_guard lock(kept.mutex);
    generation = ++kept.generation;
    kept.session = std::move(session);
  }
  core::spawn_detached(core::io(), end_when_idle(generation), "ending the thumbnail browser");
}

}  // namespace

std::optional<fs::path> thumbs_dir(const fs::path& data_dir, std::string_view key) {
  if (key.empty() || key.find_first_of("./\\") != std::string_view::npos) return std::nullopt;
  if (key.find('\0') != std::string_view::npos || data_dir.empty()) return std::nullopt;
  return data_dir / "thumbs" / (std::string(key) + ".jpg");
}

void remove_thumbnail(const fs::path& data_dir, std::string_view key) {
  auto path = thumbs_dir(data_dir, key);
  if (!path) return;
  const auto data = files::UserFolder::open(data_dir, data_dir.string());
  if (data.kind("thumbs") == files::EntryKind::missing) return;
  data.folder("thumbs").remove(path->filename().string());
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
  if (!path || !make_thumbs_folder(path->parent_path())) return std::nullopt;
  return std::make_pair(servers::ensure_preview_server(project.id) + *chosen + "?raw=1", *path);
}

Json list_thumbnails(const fs::path& data_dir, const std::vector<Project>& projects,
                     const std::map<std::string, ThumbnailHold>& holds) {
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
  // One task per project, each with the project's own hold; the first to take the render lock
  // renders what all of them queued.
  for (auto& p : to_render) {
    auto hold = holds.find(p.id);
    spawn_thumbnail_task(data_dir, {std::move(p)}, hold == holds.end() ? nullptr : hold->second);
  }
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
    const auto thumb_time = file_version(*path) ? mtime_ns(*path) : std::nullopt;
    const auto page_time = mtime_ns(e.page_file);
    if (thumb_time && page_time && *thumb_time >= *page_time) {
      if (auto v = thumbnail_version(data_dir, e.key)) result[e.key] = *v;
      continue;
    }
    if (!requested.keys.insert(request_text(e.key, page_time)).second) continue;
    if (!make_thumbs_folder(path->parent_path())) continue;
    jobs.push_back(ThumbnailJob{e.key, e.url, *path, true});
  }
  if (!jobs.empty()) spawn_render(std::move(jobs));
  return result;
}

asio::awaitable<void> thumbnail_task(fs::path data_dir, std::vector<Project> projects, ThumbnailHold hold) {
  std::vector<ThumbnailJob> jobs;
  for (const auto& p : projects) {
    // A project whose removal began gets no preview server and no picture.
    if (hold && !hold()) continue;
    auto target = preview_thumb_url(data_dir, p);
    if (!target) continue;
    // Ranked by whose it is, not by kind: a design system or voice the user made is the user's
    // own work and goes before the built-in and template pictures.
    jobs.push_back(ThumbnailJob{p.id, std::move(target->first), std::move(target->second), p.builtin, hold});
  }
  auto render = render_thumbnails(std::move(jobs));
  co_await std::move(render);
}

void spawn_thumbnail_task(fs::path data_dir, std::vector<Project> projects, ThumbnailHold hold) {
  core::spawn_detached(core::io(), thumbnail_task(std::move(data_dir), std::move(projects), std::move(hold)),
                       "the thumbnail task");
}

asio::awaitable<void> render_thumbnails(std::vector<ThumbnailJob> jobs) {
  if (jobs.empty()) co_return;
  queue_thumbnails(std::move(jobs));
  auto guard = co_await thumbnail_lock().lock();
  // The render that held the lock before may have made this one's jobs already.
  std::optional<ThumbnailJob> next = next_thumbnail();
  if (!next) co_return;
  // The browser an earlier render left running, else a fresh one started for the first job.
  render::RenderingSession session = take_kept_browser();
  bool reused = session.live();
  for (; next; next = next_thumbnail()) {
    const ThumbnailJob& job = *next;
    if (!still_wanted(job)) continue;
    bool done = false;
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
      if (!session.live()) {
        try {
          auto launch = render::launch_renderer();
          session = co_await std::move(launch);
        } catch (...) {
          // No engine: the jobs not rendered yet are dropped, without events.
          const std::size_t dropped = drop_pending_thumbnails() + 1;
          report_error("couldn't start the browser for " + std::to_string(dropped) + " thumbnails",
                       std::current_exception());
          co_return;
        }
        reused = false;
      }
      const bool from_earlier_render = reused;
      auto one = try_render_one(session, job);
      const RenderOutcome outcome = co_await std::move(one);
      done = outcome == RenderOutcome::made;
      if (done || outcome == RenderOutcome::dropped) break;
      // A page the browser couldn't open is skipped without a check: the browser just answered.
      // (On a busy machine its error page may take longer to come up than the check may wait,
      // which would end a working browser for nothing.)
      if (outcome == RenderOutcome::refused) break;
      auto check = still_answers(session);
      const bool answers = co_await std::move(check);
      if (answers) break;  // the page's own failure: the job is skipped
      // The browser is gone or stuck: it is ended, and the next job gets a fresh one. A job that
      // failed in a browser kept from an earlier render is tried once more in the fresh one, so
      // that keeping a browser never costs a picture a fresh browser would have made.
      auto end = end_job_session(session);
      co_await std::move(end);
      if (!from_earlier_render) break;
      reused = false;
    }
    if (!done) continue;
    auto v = file_version(job.path);
    events::publish_project_event("thumbnail", job.key, "version", v ? Json(*v) : Json(nullptr));
  }
  auto keep = keep_browser(std::move(session));
  co_await std::move(keep);
}

asio::awaitable<void> end_thumbnail_browser() {
  render::RenderingSession session = take_kept_browser();
  auto end = end_job_session(session);
  co_await std::move(end);
}

}  // namespace morvane::render_jobs
