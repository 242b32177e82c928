// The project file watcher against real file edits: batches reach the window emitter.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/event_bus.hpp"
#include "watcher/watcher.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects the files-changed events that reach the window.
class Events {
 public:
  // The emitter holds a bare pointer to this object, so the destructor has to take it back. The
  // tests declare Events before the WatcherMap, so the map is destroyed first, while the emitter
  // can still be called.
  Events() {
    events::set_window_emitter([this](const std::string& name, const Json& payload) {
      if (name != "files-changed") return;
      // Events can arrive on another thread while the test reads the list, so each access to
      // events_ takes this lock.
      std::lock_guard lock(mu_);
      events_.push_back(payload);
      cv_.notify_all();
    });
  }
  ~Events() { events::set_window_emitter(nullptr); }

  // Waits until the paths reported for the project include all of `want`; returns every path
  // reported for it so far.
  std::set<std::string> wait_for(const std::string& project, const std::set<std::string>& want,
                                 std::chrono::milliseconds limit = 5s) {
    // Returns on a timeout as well, with whatever was seen, so callers must check the result
    // themselves. Paths add up over all events since the last clear(), and an empty `want` is met
    // at once, which makes the call a plain snapshot.
    std::unique_lock lock(mu_);
    std::set<std::string> seen;
    // The condition is tested before the first wait and again after each wake-up, so an event that
    // came in before the call counts too.
    cv_.wait_for(lock, limit, [&] {
      seen = paths_locked(project);
      for (const auto& w : want) {
        if (!seen.count(w)) return false;
      }
      return true;
    });
    return seen;
  }
  std::vector<Json> all() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  // The caller must already hold mu_: it isn't recursive, and wait_for calls this with the lock
  // taken.
  std::set<std::string> paths_locked(const std::string& project) {
    std::set<std::string> out;
    for (const auto& e : events_) {
      if (e["projectId"] != project) continue;
      for (const auto& p : e["paths"]) out.insert(p.get<std::string>());
    }
    return out;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

// Creates the parent folders, then replaces the file's content. The stream is a temporary, closed
// at the end of its statement, so the text is written out before the function returns.
void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

TEST(ProjectWatcher, EditsArePublishedAsRelativePaths) {
  Events events;
  files::TempDir tmp;
  fs::path root = tmp.path() / "dist" / "site";  // inside a folder named dist: watched normally
  fs::create_directories(root / "pages");
  watcher::WatcherMap map;
  watcher::watch_project(map, "p1", root);
  write(root / "index.html");
  write(root / "pages" / "a.html");
  auto seen = events.wait_for("p1", {"index.html", "pages/a.html"});
  EXPECT_TRUE(seen.count("index.html"));
  EXPECT_TRUE(seen.count("pages/a.html"));
  auto all = events.all();
  ASSERT_FALSE(all.empty());
  // Pins the key order of the payload, projectId before paths. Only the start of the first event
  // is compared, because the two files may come in either order or in separate batches.
  EXPECT_EQ(json::compact(all[0]).rfind(R"({"projectId":"p1","paths":[)", 0), 0u) << all[0];
}

TEST(ProjectWatcher, IgnoredNamesAreNeverReported) {
  Events events;
  files::TempDir tmp;
  fs::path root = tmp.path();
  fs::create_directories(root / ".git");
  fs::create_directories(root / "node_modules" / "pkg");
  watcher::WatcherMap map;
  watcher::watch_project(map, "p", root);
  write(root / ".git" / "HEAD");
  write(root / "node_modules" / "pkg" / "x.js");
  write(root / "src" / "node_modules" / "y.js");
  write(root / "dist" / "app.js");
  write(root / "target" / "out");
  write(root / ".DS_Store");
  write(root / "dist2" / "app.js");
  write(root / ".gitignore");
  write(root / "Dist" / "a.html");
  write(root / "targets" / "x");
  // Written after the others, so its report is the sign that the earlier edits have had their
  // turn. The pause after the wait leaves time for a stray late batch.
  write(root / "last.txt");
  auto seen = events.wait_for("p", {"dist2/app.js", ".gitignore", "Dist/a.html", "targets/x", "last.txt"});
  std::this_thread::sleep_for(400ms);
  seen = events.wait_for("p", {});
  for (const auto& p : seen) {
    size_t start = 0;
    // Checks each component of the path. For "dist2/app.js", 12 characters long, the parts are 0
    // to 5 and 6 to 12; then start is 13 and the loop ends. The min turns a failed find into the
    // end of the string for the last part.
    while (start <= p.size()) {
      size_t end = std::min(p.find('/', start), p.size());
      EXPECT_FALSE(watcher::is_ignored_name(p.substr(start, end - start))) << p;
      start = end + 1;
    }
  }
  // "src" has to be reported as a new folder even though the only thing inside it is an ignored
  // node_modules.
  for (const char* good : {"dist2/app.js", ".gitignore", "Dist/a.html", "targets/x", "src"}) {
    EXPECT_TRUE(seen.count(good)) << good;
  }
  // The creation of an ignored folder is itself kept quiet, not just the files in it.
  EXPECT_FALSE(seen.count("dist"));
  EXPECT_FALSE(seen.count("target"));
}

TEST(ProjectWatcher, NewFoldersAreWatchedAndScanned) {
  Events events;
  files::TempDir tmp;
  watcher::WatcherMap map;
  watcher::watch_project(map, "p", tmp.path());
  // Made in one go: the deepest file exists before its folder's watch can have been added.
  write(tmp.path() / "new" / "deep" / "er" / "f.txt");
  auto seen = events.wait_for("p", {"new", "new/deep/er/f.txt"});
  EXPECT_TRUE(seen.count("new/deep/er/f.txt"));
  // Later edits inside the new folder are seen too.
  write(tmp.path() / "new" / "deep" / "er" / "g.txt");
  seen = events.wait_for("p", {"new/deep/er/g.txt"});
  EXPECT_TRUE(seen.count("new/deep/er/g.txt"));
  // A folder with an ignored name made later is not watched.
  write(tmp.path() / "more" / "node_modules" / "z.js");
  write(tmp.path() / "more" / "ok.js");
  // ok.js is written after z.js, so once it has been reported the set can be checked for the
  // ignored file.
  seen = events.wait_for("p", {"more/ok.js"});
  EXPECT_FALSE(seen.count("more/node_modules/z.js"));
  EXPECT_FALSE(seen.count("more/node_modules"));
}

TEST(ProjectWatcher, QuickEditsOfOneFileGiveOneBatch) {
  Events events;
  files::TempDir tmp;
  // Written before watching starts, so the creation of the file isn't among the edits under test.
  write(tmp.path() / "a.html");
  watcher::WatcherMap map;
  watcher::watch_project(map, "p", tmp.path());
  for (int i = 0; i < 5; ++i) {
    write(tmp.path() / "a.html", std::to_string(i));
    std::this_thread::sleep_for(5ms);
  }
  events.wait_for("p", {"a.html"});
  // Leaves time for a second batch to show up, which would make the count below fail. The five
  // edits must also collapse into a single path inside the batch.
  std::this_thread::sleep_for(500ms);
  auto all = events.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["paths"], Json::array({"a.html"}));
}

TEST(ProjectWatcher, SameProjectTwiceIsOneWatcherAndTwoProjectsOnOneFolderAreApart) {
  Events events;
  files::TempDir tmp;
  watcher::WatcherMap map;
  watcher::watch_project(map, "p", tmp.path());
  watcher::watch_project(map, "p", tmp.path() / "..");  // already watched: nothing changes
  watcher::watch_project(map, "q", tmp.path());
  // Entries go by project id, not by folder: "p" keeps its first root although the second call
  // names another, and "q" gets its own entry for the same folder.
  EXPECT_EQ(map.entries.size(), 2u);
  write(tmp.path() / "one.txt");
  events.wait_for("p", {"one.txt"});
  events.wait_for("q", {"one.txt"});
  std::this_thread::sleep_for(400ms);
  int for_p = 0, for_q = 0;
  for (const auto& e : events.all()) {
    (e["projectId"] == "p" ? for_p : for_q) += 1;
  }
  // Each project gets its own event for the one edit, so neither takes it from the other or
  // receives it twice.
  EXPECT_EQ(for_p, 1);
  EXPECT_EQ(for_q, 1);
}

TEST(ProjectWatcher, UnwatchStopsEvents) {
  Events events;
  files::TempDir tmp;
  watcher::WatcherMap map;
  watcher::watch_project(map, "p", tmp.path());
  write(tmp.path() / "before.txt");
  events.wait_for("p", {"before.txt"});
  watcher::unwatch_project(map, "p");
  watcher::unwatch_project(map, "p");        // not watched: nothing happens
  watcher::unwatch_project(map, "unknown");
  // Comes after unwatching, so that anything still reported for before.txt up to this point is
  // thrown away and can't be mistaken for a later event.
  events.clear();
  write(tmp.path() / "after.txt");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(events.all().empty());
  EXPECT_TRUE(map.entries.empty());
}

TEST(ProjectWatcher, MissingFolderFailsWithTheSystemsTextUntilItExists) {
  files::TempDir tmp;
  watcher::WatcherMap map;
  try {
    watcher::watch_project(map, "p", tmp.path() / "later");
    // Reached only if no exception came; it ends the test there.
    FAIL() << "watched";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "there is no such file or folder");
  }
  // A failed attempt must leave no entry behind. Otherwise the second call would find "p" already
  // watched and do nothing, even though the folder now exists.
  EXPECT_TRUE(map.entries.empty());
  fs::create_directories(tmp.path() / "later");
  watcher::watch_project(map, "p", tmp.path() / "later");
  EXPECT_EQ(map.entries.size(), 1u);
}

// Calls the reporting step directly, with made-up paths and no watcher. The event list is read
// straight after the calls, so publishing has to happen before report_file_changes returns.
TEST(ReportFileChanges, ErrorReportsAndFullyFilteredBatchesPublishNothing) {
  Events events;
  fs::path root = "/srv/site";
  watcher::report_file_changes("p", root, {true, {root / "a.html"}});  // e.g. a queue overflow
  watcher::report_file_changes("p", root, {false, {root / ".git" / "HEAD", root, "/elsewhere/x"}});
  // A mixed batch is thinned out, not dropped: dist/x goes, and the other two stay in their given
  // order. It is the only one of the three calls that publishes.
  watcher::report_file_changes("p", root, {false, {root / "b.html", root / "dist" / "x", root / "c" / "d.css"}});
  auto all = events.all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(json::compact(all[0]), R"({"projectId":"p","paths":["b.html","c/d.css"]})");
}
