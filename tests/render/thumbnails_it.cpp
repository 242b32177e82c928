// Thumbnails rendered by the real headless browser from pages on real preview servers: which
// pictures the listings report and which they hand to the background render, the files written
// and the "thumbnail" events published.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "render_jobs/thumbnails.hpp"
#include "render/image_reader.hpp"
#include "render/install.hpp"
#include "servers/preview_server.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using projects::Kind;
using projects::Project;

namespace {

struct Folders {
  std::mutex mutex;
  std::map<std::string, fs::path> by_id;
};
Folders& folders() {
  static Folders f;
  return f;
}

class ThumbnailEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    core::start_runtime(4);
    cache = std::make_unique<files::TempDir>("morvane-thumbs-cache-");
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    servers::configure_preview_servers([](const std::string& id) -> std::optional<fs::path> {
      std::lock_guard lock(folders().mutex);
      auto it = folders().by_id.find(id);
      if (it == folders().by_id.end()) return std::nullopt;
      return it->second;
    });
    events = events::subscribe_events();
  }
  std::unique_ptr<files::TempDir> cache;
  std::unique_ptr<events::EventReceiver> events;
};
ThumbnailEnv* thumbnail_env = static_cast<ThumbnailEnv*>(::testing::AddGlobalTestEnvironment(new ThumbnailEnv));

// The thumbnail events received so far (and kept for later calls), by key.
std::vector<Json> g_events;
void drain_events() {
  while (auto item = thumbnail_env->events->try_next()) {
    if (item->kind != events::EventReceiver::Item::Kind::message) continue;
    Json e = Json::parse(item->text);
    if (e["name"] == "thumbnail") g_events.push_back(e["payload"]);
  }
}
std::vector<Json> events_for(const std::string& key) {
  drain_events();
  std::vector<Json> out;
  for (const auto& e : g_events) {
    if (e["projectId"] == key) out.push_back(e);
  }
  return out;
}
// Waits (bounded) until `key` has at least one event.
bool wait_event(const std::string& key, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!events_for(key).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

const char* kPage =
    "<!doctype html><html><head><style>html,body{margin:0;height:100%;background:#00a000}"
    "</style></head><body></body></html>";

// A design project with its folder, known to the preview servers.
Project design(const std::string& id, const fs::path& root, Kind kind = Kind::design,
               std::vector<std::string> pages = {"index.html"}) {
  Project p;
  p.id = id;
  p.name = id;
  p.kind = kind;
  p.path = root / id;
  fs::create_directories(p.path);
  for (const auto& page : pages) {
    fs::create_directories((p.path / page).parent_path());
    std::ofstream(p.path / page) << kPage;
  }
  std::lock_guard lock(folders().mutex);
  folders().by_id[id] = p.path;
  return p;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs one more render and waits for it: renders queued before it have finished by then, since
// renders take their turns in order.
void settle_renders(const fs::path& data, const std::string& sentinel, const std::string& url) {
  std::vector<render_jobs::ThumbnailJob> jobs = {{sentinel, url, data / "thumbs" / (sentinel + ".jpg")}};
  core::block_on(render_jobs::render_thumbnails(std::move(jobs)));
}

// The browsers this process started that still run (their profile folder is on their command
// line), and the profile folders it made that are still there.
struct Leftovers {
  std::vector<pid_t> browsers;
  int folders = 0;
};
Leftovers leftovers() {
  Leftovers out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto cmd = files::read_file(e.path() / "cmdline");
    auto stat = files::read_file(e.path() / "stat");
    if (!cmd || !stat || cmd->find("/morvane-chrome-") == std::string::npos) continue;
    // "pid (comm) state ppid ...": the parent is the second field after the command's ")".
    std::istringstream rest(stat->substr(stat->rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != "Z") out.browsers.push_back(std::stoi(name));
  }
  const std::string owner = std::to_string(::getpid()) + " ";
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().rfind("morvane-chrome-", 0) != 0) continue;
    auto text = files::read_file(e.path() / "morvane-owner");
    if (text && text->rfind(owner, 0) == 0) ++out.folders;
  }
  return out;
}

// An engine in the renderer folder (preferred to the system's) that notes each start and then
// runs the system's headless shell in its place; removed again when the test ends.
class CountingEngine {
 public:
  explicit CountingEngine(const fs::path& record) : starts_(record / "starts") {
    auto real = render::find_system_renderer();
    if (!real) return;
    dir_ = render::renderer_dir() / "counting";
    fs::create_directories(dir_);
    const fs::path exe = dir_ / "chrome-headless-shell";
    write_file(exe, "#!/bin/sh\necho started >> '" + starts_.string() + "'\nexec '" + real->string() +
                        "' \"$@\"\n");
    fs::permissions(exe, fs::perms::owner_all);
  }
  ~CountingEngine() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ready() const { return !dir_.empty(); }
  int starts() const {
    auto text = files::read_file(starts_);
    return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : 0;
  }

 private:
  fs::path starts_;
  fs::path dir_;
};

// A loopback address nobody listens on: a port bound, noted and let go.

// Waits (bounded) until the kept browser has ended on its own and nothing of it is left.
bool wait_nothing_left(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = leftovers();
    if (left.browsers.empty() && left.folders == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::uint64_t seconds_of(const fs::path& p) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch()).count());
}

void set_seconds(const fs::path& p, std::int64_t secs) {
  fs::last_write_time(p, std::chrono::file_clock::from_sys(
                             std::chrono::sys_seconds(std::chrono::seconds(secs))));
}

}  // namespace

TEST(ThumbnailFiles, KeysThatCannotNameAFileHaveNone) {
  const fs::path data = "/data";
  EXPECT_EQ(render_jobs::thumbs_dir(data, "site-1a2b"), fs::path("/data/thumbs/site-1a2b.jpg"));
  EXPECT_EQ(render_jobs::thumbs_dir(data, "tpl-brand-1-Big_Deck"),
            fs::path("/data/thumbs/tpl-brand-1-Big_Deck.jpg"));
  for (const char* key : {"a.b", "../x", "a/b", "a\\b", ".", ""}) {
    EXPECT_FALSE(render_jobs::thumbs_dir(data, key)) << key;
    EXPECT_FALSE(render_jobs::thumbnail_version(data, key)) << key;
  }
  EXPECT_FALSE(render_jobs::thumbs_dir(fs::path(), "x"));
}

TEST(ThumbnailFiles, TheChosenPageAndItsAddress) {
  files::TempDir root("morvane-thumb-pick-");
  files::TempDir data("morvane-thumb-data-");
  struct Case {
    std::vector<std::string> pages;
    const char* chosen;  // nullptr: no target
  } cases[] = {
      {{"about.html", "index.html", "blog/index.html"}, "index.html"},
      {{"zeta.html", "about.html", "sub/index.html"}, "about.html"},
      {{"b/two.html", "a/one.html"}, "a/one.html"},
      {{"notes.txt"}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "pick-" + std::to_string(n++);
    Project p = design(id, root.path(), Kind::design, c.pages);
    auto target = render_jobs::preview_thumb_url(data.path(), p);
    if (c.chosen == nullptr) {
      EXPECT_FALSE(target) << id;
      continue;
    }
    ASSERT_TRUE(target) << id;
    const std::string base = servers::ensure_preview_server(id);
    EXPECT_EQ(target->first, base + c.chosen + "?raw=1");
    EXPECT_EQ(target->second, data.path() / "thumbs" / (id + ".jpg"));
    EXPECT_TRUE(fs::is_directory(data.path() / "thumbs"));
  }
  Project folder = design("pick-folder", root.path(), Kind::folder);
  EXPECT_FALSE(render_jobs::preview_thumb_url(data.path(), folder));
  Project dotted = design("pick.dot", root.path());
  EXPECT_FALSE(render_jobs::preview_thumb_url(data.path(), dotted));
}

TEST(Thumbnails, ABatchSkipsAPageThatCannotBeOpenedAndRendersTheNext) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  Project p = design("batch-good", root.path());
  const std::string good_url = servers::ensure_preview_server(p.id) + "index.html?raw=1";
  const test::RefusingPort refusing;
  const std::uint16_t closed = refusing.port();
  const fs::path bad_file = data.path() / "thumbs" / "batch-bad.jpg";
  const fs::path good_file = data.path() / "thumbs" / "batch-good.jpg";
  fs::create_directories(good_file.parent_path());
  std::vector<render_jobs::ThumbnailJob> jobs = {
      {"batch-bad", "http://127.0.0.1:" + std::to_string(closed) + "/x.html", bad_file},
      {"batch-good", good_url, good_file}};
  testing::internal::CaptureStderr();
  core::block_on(render_jobs::render_thumbnails(std::move(jobs)));
  const std::string log = testing::internal::GetCapturedStderr();
  // The failed picture is logged with its cause, the browser's own words.
  EXPECT_NE(log.find("couldn't make the thumbnail batch-bad of http://127.0.0.1:" + std::to_string(closed) +
                     "/x.html: couldn't open"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERR_CONNECTION_REFUSED"), std::string::npos) << log;

  EXPECT_FALSE(fs::exists(bad_file));
  EXPECT_TRUE(events_for("batch-bad").empty());
  auto jpeg = files::read_file(good_file);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(test::jpeg_size(*jpeg), std::make_pair(640u, 400u));
  auto ev = events_for("batch-good");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(json::compact(ev[0]), "{\"projectId\":\"batch-good\",\"version\":" +
                                      std::to_string(seconds_of(good_file)) + "}");
  // Nothing but the picture is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(good_file.parent_path()), fs::directory_iterator()), 1);
}

TEST(Thumbnails, NoJobsStartNoBrowserAndAnEngineThatFailsDropsTheBatch) {
  files::TempDir data("morvane-thumb-data-");
  files::TempDir record("morvane-thumb-record-");
  // An installed engine is preferred to the system's; this one notes each start and exits.
  const fs::path engine = render::renderer_dir() / "broken";
  fs::create_directories(engine);
  const fs::path exe = engine / "chrome-headless-shell";
  write_file(exe, "#!/bin/sh\necho started >> '" + (record.path() / "starts").string() + "'\nexit 3\n");
  fs::permissions(exe, fs::perms::owner_all);

  // A browser kept from an earlier render would be used instead of starting this engine.
  core::block_on(render_jobs::end_thumbnail_browser());
  core::block_on(render_jobs::render_thumbnails({}));
  EXPECT_FALSE(fs::exists(record.path() / "starts"));

  const fs::path file = data.path() / "thumbs" / "nobrowser.jpg";
  std::vector<render_jobs::ThumbnailJob> jobs = {{"nobrowser", "http://127.0.0.1:9/", file}};
  core::block_on(render_jobs::render_thumbnails(std::move(jobs)));
  fs::remove_all(engine);
  EXPECT_TRUE(fs::exists(record.path() / "starts"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(events_for("nobrowser").empty());
}

TEST(Thumbnails, ListingReportsPicturesAndRendersEachMissingOneOnce) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  Project have = design("list-have", root.path());
  Project folder = design("list-folder", root.path(), Kind::folder);
  Project missing = design("list-missing", root.path());
  Project empty = design("list-empty", root.path(), Kind::design, {});
  const fs::path have_file = data.path() / "thumbs" / "list-have.jpg";
  write_file(have_file, "old picture");
  set_seconds(have_file, 1700000000);

  const std::vector<Project> all = {have, folder, missing, empty};
  EXPECT_EQ(json::compact(render_jobs::list_thumbnails(data.path(), all)),
            R"({"list-have":1700000000})");
  EXPECT_EQ(json::compact(render_jobs::list_thumbnails(data.path(), all)),
            R"({"list-have":1700000000})");

  ASSERT_TRUE(wait_event("list-missing"));
  settle_renders(data.path(), "list-sentinel",
                 servers::ensure_preview_server(have.id) + "index.html?raw=1");
  EXPECT_EQ(events_for("list-missing").size(), 1u);
  EXPECT_TRUE(events_for("list-have").empty());
  EXPECT_TRUE(events_for("list-folder").empty());
  EXPECT_TRUE(events_for("list-empty").empty());
  EXPECT_EQ(*files::read_file(have_file), "old picture");
  auto jpeg = files::read_file(data.path() / "thumbs" / "list-missing.jpg");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(test::jpeg_size(*jpeg), std::make_pair(640u, 400u));

  const auto version = seconds_of(data.path() / "thumbs" / "list-missing.jpg");
  EXPECT_EQ(json::compact(render_jobs::list_thumbnails(data.path(), all)),
            R"({"list-have":1700000000,"list-missing":)" + std::to_string(version) + "}");
}

TEST(Thumbnails, ATemplatePictureIsRenderedAgainOnceAfterItsPageChanges) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  Project sys = design("tpl-sys", root.path(), Kind::system, {"templates/card.html"});
  const fs::path page = sys.path / "templates" / "card.html";
  const std::string url = servers::ensure_preview_server(sys.id) + "templates/card.html?raw=1";
  const fs::path thumb = data.path() / "thumbs" / "tpl-key.jpg";
  write_file(thumb, "picture");
  set_seconds(page, 1700000000);
  set_seconds(thumb, 1700000100);
  const std::vector<render_jobs::ThumbnailRequest> entries = {{"tpl-key", url, page},
                                                           {"bad.key", url, page}};

  // Newer than its page: current, reported, not rendered.
  EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)),
            R"({"tpl-key":1700000100})");

  // The page is saved again: the next two listings queue it once.
  set_seconds(page, 1700000200);
  EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)), "{}");
  EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)), "{}");
  ASSERT_TRUE(wait_event("tpl-key"));
  settle_renders(data.path(), "tpl-sentinel", url);
  EXPECT_EQ(events_for("tpl-key").size(), 1u);
  EXPECT_TRUE(events_for("bad.key").empty());
  EXPECT_EQ(test::jpeg_size(*files::read_file(thumb)), std::make_pair(640u, 400u));
  EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)),
            R"({"tpl-key":)" + std::to_string(seconds_of(thumb)) + "}");
}

// A user's own project goes before the built-in pictures still waiting, whatever its kind: a design,
// or a design system or voice the user made. Only the program's own content (templates, a built-in
// system) waits behind it.
TEST(Thumbnails, AUsersOwnProjectsPictureGoesBeforeTheBuiltInPicturesStillWaiting) {
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"design", Kind::design}, {"system", Kind::system}, {"voice", Kind::voice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::TempDir root("morvane-thumb-root-");
    files::TempDir data("morvane-thumb-data-");
    const std::string prefix = std::string("order-") + c.name + "-";
    std::vector<std::string> pages;
    for (int i = 0; i < 6; ++i) pages.push_back("templates/t" + std::to_string(i) + ".html");
    Project sys = design(prefix + "builtin", root.path(), Kind::system, pages);
    sys.builtin = true;
    Project mine = design(prefix + "mine", root.path(), c.kind);
    std::vector<render_jobs::ThumbnailRequest> entries;
    for (int i = 0; i < 6; ++i) {
      entries.push_back({prefix + "t" + std::to_string(i), servers::ensure_preview_server(sys.id) + pages[i] + "?raw=1",
                         sys.path / pages[i]});
    }
    // The templates' listing queues six pictures; once the first is there, the user's turn asks
    // for its project's picture, which comes next (after the one being made meanwhile at most).
    EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)), "{}");
    ASSERT_TRUE(wait_event(prefix + "t0"));
    core::block_on(render_jobs::thumbnail_task(data.path(), {mine}));
    ASSERT_TRUE(wait_event(prefix + "t5"));
    std::vector<std::string> order;
    for (const auto& e : g_events) {
      const std::string key = e["projectId"];
      if (key.rfind(prefix, 0) == 0) order.push_back(key);
    }
    ASSERT_EQ(order.size(), 7u);
    const auto at = std::find(order.begin(), order.end(), prefix + "mine") - order.begin();
    EXPECT_LE(at, 2) << json::compact(Json(order));
  }
}

TEST(Thumbnails, ARenderAfterATurnRendersAgainWhetherThePictureExistsOrNot) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  Project p = design("turn-again", root.path());
  Project none = design("turn-none", root.path(), Kind::design, {});
  const fs::path file = data.path() / "thumbs" / "turn-again.jpg";
  write_file(file, "stale");
  core::block_on(render_jobs::thumbnail_task(data.path(), {p, none}));
  EXPECT_EQ(test::jpeg_size(*files::read_file(file)), std::make_pair(640u, 400u));
  EXPECT_EQ(events_for("turn-again").size(), 1u);
  EXPECT_TRUE(events_for("turn-none").empty());
}

TEST(ThumbnailBatches, RendersCloseTogetherShareOneBrowserThatEndsOnceIdle) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  files::TempDir record("morvane-thumb-record-");
  core::block_on(render_jobs::end_thumbnail_browser());
  CountingEngine engine(record.path());
  ASSERT_TRUE(engine.ready()) << "needs the system's headless shell";

  // One listing's batch with a page that can't be opened among the others, then a render after
  // a turn, then a template's: all three in the one browser.
  std::vector<Project> listed;
  for (const char* id : {"share-a", "share-b", "share-c"}) listed.push_back(design(id, root.path()));
  const test::RefusingPort refusing;
  Project turn = design("share-turn", root.path());
  Project tpl = design("share-tpl-sys", root.path(), Kind::system, {"templates/card.html"});
  std::vector<render_jobs::ThumbnailJob> jobs;
  const fs::path thumbs = data.path() / "thumbs";
  fs::create_directories(thumbs);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i == 1) jobs.push_back({"share-bad", refusing.url("/x.html"), thumbs / "share-bad.jpg"});
    auto target = render_jobs::preview_thumb_url(data.path(), listed[i]);
    ASSERT_TRUE(target);
    jobs.push_back({listed[i].id, target->first, target->second});
  }
  core::block_on(render_jobs::render_thumbnails(std::move(jobs)));
  core::block_on(render_jobs::thumbnail_task(data.path(), {turn}));
  const std::vector<render_jobs::ThumbnailRequest> entries = {
      {"share-tpl", servers::ensure_preview_server(tpl.id) + "templates/card.html?raw=1",
       tpl.path / "templates" / "card.html"}};
  EXPECT_EQ(json::compact(render_jobs::thumbnail_entry(data.path(), entries)), "{}");
  ASSERT_TRUE(wait_event("share-tpl"));

  for (const char* key : {"share-a", "share-b", "share-c", "share-turn", "share-tpl"}) {
    auto jpeg = files::read_file(thumbs / (std::string(key) + ".jpg"));
    ASSERT_TRUE(jpeg) << key;
    EXPECT_EQ(test::jpeg_size(*jpeg), std::make_pair(640u, 400u)) << key;
    EXPECT_EQ(events_for(key).size(), 1u) << key;
  }
  EXPECT_FALSE(fs::exists(thumbs / "share-bad.jpg"));
  EXPECT_TRUE(events_for("share-bad").empty());
  EXPECT_EQ(engine.starts(), 1);

  // The browser waits for the next render, then ends with its profile folder.
  auto kept = leftovers();
  EXPECT_EQ(kept.browsers.size(), 1u);
  EXPECT_EQ(kept.folders, 1);
  EXPECT_TRUE(wait_nothing_left(render_jobs::kThumbnailBrowserIdle + 5s));

  // A render after that starts a browser of its own.
  core::block_on(render_jobs::thumbnail_task(data.path(), {turn}));
  EXPECT_EQ(events_for("share-turn").size(), 2u);
  EXPECT_EQ(engine.starts(), 2);
  core::block_on(render_jobs::end_thumbnail_browser());
  EXPECT_TRUE(wait_nothing_left(5s));
}

TEST(ThumbnailBatches, AKeptBrowserThatDiedIsReplacedWithoutLosingThePicture) {
  files::TempDir root("morvane-thumb-root-");
  files::TempDir data("morvane-thumb-data-");
  core::block_on(render_jobs::end_thumbnail_browser());
  Project first = design("died-first", root.path());
  Project next = design("died-next", root.path());
  core::block_on(render_jobs::thumbnail_task(data.path(), {first}));
  ASSERT_EQ(events_for("died-first").size(), 1u);
  auto kept = leftovers();
  ASSERT_EQ(kept.browsers.size(), 1u);
  ASSERT_EQ(::kill(kept.browsers[0], SIGKILL), 0);

  core::block_on(render_jobs::thumbnail_task(data.path(), {next, first}));
  for (const char* key : {"died-next", "died-first"}) {
    auto jpeg = files::read_file(data.path() / "thumbs" / (std::string(key) + ".jpg"));
    ASSERT_TRUE(jpeg) << key;
    EXPECT_EQ(test::jpeg_size(*jpeg), std::make_pair(640u, 400u)) << key;
  }
  EXPECT_EQ(events_for("died-next").size(), 1u);
  EXPECT_EQ(events_for("died-first").size(), 2u);
  // The dead browser's folder went when it was replaced; the new one goes when it is ended.
  EXPECT_EQ(leftovers().folders, 1);
  core::block_on(render_jobs::end_thumbnail_browser());
  EXPECT_TRUE(wait_nothing_left(5s));
}
