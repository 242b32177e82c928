// Project thumbnails through the real headless browser from real preview servers: ten projects'
// pictures as one batch (one browser, started cold and ended at the end) against the same ten
// pictures with a browser launched and ended for each (launch, open, JPEG capture, write,
// teardown, as a picture was made before browsers were shared), median of 3 rounds of each in
// the same run with their ratio; and one project's picture while the browser of an earlier
// render still waits (warm), median of 3.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render/rendering_session.hpp"
#include "render_jobs/thumbnails.hpp"
#include "servers/preview_server.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace morvane;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 10;
constexpr int kRounds = 3;

// A design-like landing page: a hero, a row of cards and a footer, with a gradient and shadows.
std::string landing_page(int n) {
  std::ostringstream html;
  html << "<!doctype html><html><head><meta charset=utf-8><style>"
          "body{margin:0;font:16px/1.5 sans-serif;color:#1d1d22;background:#f6f4ef}"
          "header{height:380px;background:linear-gradient(120deg,#1f3b73,#d9644a);color:#fff;"
          "display:grid;place-items:center;font-size:52px;font-weight:700}"
          ".row{display:grid;grid-template-columns:repeat(3,1fr);gap:24px;padding:40px}"
          ".card{background:#fff;border-radius:14px;box-shadow:0 6px 20px rgba(0,0,0,.1);"
          "padding:24px;min-height:180px}</style></head><body><header>Studio "
       << n << "</header><section class=row>";
  for (int i = 0; i < 6; ++i) {
    html << "<div class=card><h2>Service " << i + 1
         << "</h2><p>Brand systems, product pages and launch campaigns, planned with the team "
            "and shipped in weeks.</p></div>";
  }
  html << "</section></body></html>";
  return html.str();
}

struct Folders {
  std::mutex mutex;
  std::map<std::string, fs::path> by_id;
};
Folders& folders() {
  static Folders f;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The peer: one picture with a browser of its own.
asio::awaitable<void> one_browser_each(std::string url, fs::path file) {
  auto launch = render::launch_renderer();
  render::RenderingSession session = co_await std::move(launch);
  auto open = render::open_page_strict(session, url, render_jobs::kThumbnailWidth,
                                       render_jobs::kThumbnailHeight, render_jobs::kThumbnailScale);
  co_await std::move(open);
  Json params = Json::object();
  params["format"] = "jpeg";
  params["quality"] = render_jobs::kThumbnailQuality;
  auto capture = render::capture_screenshot(session, std::move(params));
  std::string bytes = co_await std::move(capture);
  auto write = core::run_blocking([file, bytes = std::move(bytes)] { files::write_file_atomic(file, bytes); });
  co_await std::move(write);
  auto end = render::close_browser_in_pool(session);
  co_await std::move(end);
}

bool all_written(const fs::path& thumbs, const std::vector<projects::Project>& list) {
  for (const auto& p : list) {
    std::error_code ec;
    if (fs::file_size(thumbs / (p.id + ".jpg"), ec) == 0 || ec) return false;
  }
  return true;
}

void clear(const fs::path& thumbs) {
  std::error_code ec;
  fs::remove_all(thumbs, ec);
  fs::create_directories(thumbs);
}

}  // namespace

int main() {
  core::start_runtime(0);
  files::TempDir root("morvane-bench-thumb-projects-");
  files::TempDir data("morvane-bench-thumb-data-");
  servers::configure_preview_servers([](const std::string& id) -> std::optional<fs::path> {
    std::lock_guard lock(folders().mutex);
    auto it = folders().by_id.find(id);
    if (it == folders().by_id.end()) return std::nullopt;
    return it->second;
  });
  std::vector<projects::Project> list;
  for (int i = 0; i < kProjects; ++i) {
    projects::Project p;
    p.id = "bench-thumb-" + std::to_string(i);
    p.name = p.id;
    p.kind = projects::Kind::design;
    p.path = root.path() / p.id;
    fs::create_directories(p.path);
    std::ofstream(p.path / "index.html") << landing_page(i + 1);
    {
      std::lock_guard lock(folders().mutex);
      folders().by_id[p.id] = p.path;
    }
    list.push_back(p);
  }
  const fs::path thumbs = data.path() / "thumbs";
  std::vector<std::pair<std::string, fs::path>> targets;
  for (const auto& p : list) targets.push_back(*render_jobs::preview_thumb_url(data.path(), p));

  // Warm-up: the engine found, its files in the page cache, the preview servers answering.
  core::block_on(render_jobs::thumbnail_task(data.path(), list));
  core::block_on(render_jobs::end_thumbnail_browser());

  std::vector<double> batch, each, warm;
  for (int round = 0; round < kRounds; ++round) {
    clear(thumbs);
    auto t0 = Clock::now();
    core::block_on(render_jobs::thumbnail_task(data.path(), list));
    core::block_on(render_jobs::end_thumbnail_browser());
    batch.push_back(seconds_since(t0));
    if (!all_written(thumbs, list)) {
      std::fprintf(stderr, "the batch left pictures out\n");
      return 1;
    }

    clear(thumbs);
    t0 = Clock::now();
    for (const auto& [url, file] : targets) core::block_on(one_browser_each(url, file));
    each.push_back(seconds_since(t0));
    if (!all_written(thumbs, list)) {
      std::fprintf(stderr, "the peer left pictures out\n");
      return 1;
    }

    // A browser left waiting by an earlier render, then one project's picture.
    core::block_on(render_jobs::thumbnail_task(data.path(), {list[0]}));
    t0 = Clock::now();
    core::block_on(render_jobs::thumbnail_task(data.path(), {list[1]}));
    warm.push_back(seconds_since(t0));
    core::block_on(render_jobs::end_thumbnail_browser());
  }

  std::printf("%d project thumbnails, one browser for the batch (median of %d): %.2f s\n", kProjects,
              kRounds, median(batch));
  std::printf("peer, the same %d with one browser each (median of %d):      %.2f s\n", kProjects,
              kRounds, median(each));
  std::printf("ratio (one browser each / batch): %.2f\n", median(each) / median(batch));
  std::printf("one project thumbnail from a warm browser (median of %d): %.0f ms\n", kRounds,
              median(warm) * 1000);
  core::stop_runtime();
  return 0;
}
