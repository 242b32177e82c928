/*
 * Turns raw inotify events for a project folder into debounced batches of changed paths. Each
 * watcher owns one thread that sleeps in poll, reads events into a pending list and hands over the
 * paths that have been quiet long enough. The handler makes those paths relative to the root,
 * filters them and publishes the rest. After construction the folder table and the pending list
 * are worked on by that thread alone, so they have no lock. The map of watchers has its own mutex,
 * and destroying a watcher wakes and joins its thread before closing its descriptors.
 */
#include "watcher/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::watcher {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// With a check every kTick while paths are pending, a quiet path normally goes out about 200 to
// 250 ms after its last change.
constexpr auto kDebounce = std::chrono::milliseconds(200);
constexpr auto kTick = std::chrono::milliseconds(50);
// IN_DONT_FOLLOW keeps symbolic links from being watched through, and IN_EXCL_UNLINK stops events
// for files already unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;

}  // namespace

// Compares the whole component and its case, so "dist" is ignored while "dist2" and "Dist" are
// not.
bool is_ignored_name(std::string_view c) {
  return c == ".git" || c == "dist" || c == "target" || c == ".DS_Store" || c == "node_modules";
}

std::optional<std::string> project_relative_path(const fs::path& changed, const fs::path& root) {
  fs::path base = root;
  if (!base.empty() && base.filename().empty()) base = base.parent_path();  // "a/b/" -> "a/b"
  auto c = changed.begin();
  // Compares whole components, not text: for the root "/a/b", "/a/b/x" gives "x", but "/a/bc"
  // stops at "bc" and gives nothing.
  for (auto r = base.begin(); r != base.end(); ++r, ++c) {
    if (c == changed.end() || *c != *r) return std::nullopt;
  }
  std::string out;
  for (; c != changed.end(); ++c) {
    const std::string& part = c->native();
    if (part.empty()) continue;  // a trailing separator
    if (is_ignored_name(part)) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) return std::nullopt;
  return text::utf8_lossy(out);
}

void report_file_changes(const std::string& project_id, const fs::path& root,
                         const ChangeBatch& batch) {
  if (batch.error) return;
  Json paths = Json::array();
  for (const auto& p : batch.paths) {
    if (auto rel = project_relative_path(p, root)) paths.push_back(std::move(*rel));
  }
  if (paths.empty()) return;
  events::publish_project_event("files-changed", project_id, "paths", std::move(paths));
}

// One project's debounced recursive watch, on a thread of its own.
class ProjectWatcher {
 public:
  ProjectWatcher(std::string id, fs::path root) : id_(std::move(id)), root_(std::move(root)) {
    // The descriptor must not block, because read_events reads until nothing is left and would
    // otherwise hang there.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) throw Error(os_error_text(errno));
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_ < 0) {
      int err = errno;
      ::close(inotify_);
      throw Error(os_error_text(err));
    }
    // A constructor that throws does not run the destructor, so both descriptors are closed by
    // hand.
    try {
      int wd = ::inotify_add_watch(inotify_, root_.c_str(), kMask);
      if (wd < 0) throw Error(os_error_text(errno));
      dirs_[wd] = root_;
      watch_children(root_, false);
    } catch (...) {
      ::close(inotify_);
      ::close(stop_);
      throw;
    }
    // Started last, when the descriptors and the folder table are ready for run.
    thread_ = std::thread([this] { run(); });
  }

  ~ProjectWatcher() {
    // Makes stop_ readable, which wakes poll even when it waits without a timeout. The join must
    // come before the closes, as the thread still uses both descriptors.
    std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_, &one, sizeof one);
    (void)ignored;
    if (thread_.joinable()) thread_.join();
    ::close(inotify_);
    ::close(stop_);
  }

  ProjectWatcher(const ProjectWatcher&) = delete;
  ProjectWatcher& operator=(const ProjectWatcher&) = delete;

 private:
  // Watches every folder below `dir` (not `dir` itself) whose name is not ignored; with `report`,
  // every entry found is also noted as changed (it may have appeared before its folder's watch).
  // Only a full watch table fails, during the first set-up.
  void watch_children(const fs::path& dir, bool report) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (is_ignored_name(p.filename().native())) continue;
      if (report) note(p);
      std::error_code sec;
      // Looks at the entry itself and not at a link's target, so a link to a folder is not
      // descended into and cannot cause a loop.
      if (it->symlink_status(sec).type() != fs::file_type::directory) continue;
      int wd = ::inotify_add_watch(inotify_, p.c_str(), kMask);
      if (wd < 0) {
        if (errno == ENOSPC && !thread_.joinable()) throw Error(os_error_text(ENOSPC));
        continue;
      }
      // The watch exists before the folder is listed. An entry made before the listing is found by
      // it, and a later one raises an event.
      dirs_[wd] = p;
      watch_children(p, report);
    }
  }

  // Keeps order_ and last_ holding the same paths. A repeated change only renews the time, so the
  // path keeps its place and waits a further 200 ms.
  void note(const fs::path& p) {
    auto key = p.native();
    auto it = last_.find(key);
    if (it == last_.end()) {
      order_.push_back(p);
      last_.emplace(std::move(key), Clock::now());
    } else {
      it->second = Clock::now();
    }
  }

  void read_events() {
    alignas(inotify_event) char buf[65536];
    for (;;) {
      ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: drained
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Records vary in size, as the name is padded to len bytes. The step is taken before the
        // record is handled, so each continue below goes on with the next one.
        p += sizeof(inotify_event) + ev->len;
        // Must come before the folder look-up: an overflow record has the descriptor -1 and would
        // be dropped there as unknown.
        if (ev->mask & IN_Q_OVERFLOW) {
          ChangeBatch overflow;
          overflow.error = true;
          report_file_changes(id_, root_, overflow);
          continue;
        }
        auto dir = dirs_.find(ev->wd);
        if (dir == dirs_.end()) continue;
        // The kernel's last event for a removed watch, so its table entry can go.
        if (ev->mask & IN_IGNORED) {
          dirs_.erase(dir);
          continue;
        }
        // An event about the watched folder itself has no name and is noted under the folder's own
        // path.
        std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
        fs::path changed = name.empty() ? dir->second : dir->second / std::string(name);
        note(changed);
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) &&
            !is_ignored_name(name)) {
          int wd = ::inotify_add_watch(inotify_, changed.c_str(), kMask);
          if (wd >= 0) {
            dirs_[wd] = changed;
            watch_children(changed, true);
          }
        }
      }
    }
  }

  // Splits the pending paths by age. At 1000 ms, a path last changed at 750 is sent, and one
  // changed at 900 stays for a later round. Every path in order_ must have an entry in last_,
  // since the look-up is used unchecked.
  void deliver_due() {
    auto now = Clock::now();
    ChangeBatch batch;
    std::vector<fs::path> rest;
    for (auto& p : order_) {
      auto it = last_.find(p.native());
      if (now - it->second >= kDebounce) {
        last_.erase(it);
        batch.paths.push_back(std::move(p));
      } else {
        rest.push_back(std::move(p));
      }
    }
    order_.swap(rest);
    if (!batch.paths.empty()) report_file_changes(id_, root_, batch);
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      // With nothing pending the thread sleeps until an event or the stop signal. Otherwise it
      // wakes every tick to see what has become due.
      int timeout = order_.empty() ? -1 : static_cast<int>(kTick.count());
      int r = ::poll(fds, 2, timeout);
      // After an interrupted poll both revents are still zero, so the round just delivers what is
      // due.
      if (r < 0 && errno != EINTR) return;
      // Paths still pending at a stop are dropped.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) read_events();
      deliver_due();
    }
  }

  std::string id_;
  fs::path root_;
  int inotify_ = -1;
  int stop_ = -1;
  std::unordered_map<int, fs::path> dirs_;  // watch descriptor -> folder
  std::vector<fs::path> order_;             // pending paths, in order of first change
  std::unordered_map<std::string, Clock::time_point> last_;  // pending path -> last change
  std::thread thread_;
};

// Defined here, where ProjectWatcher is complete, because the unique_ptr in the map needs its
// destructor.
WatcherMap::WatcherMap() = default;
WatcherMap::~WatcherMap() = default;

void watch_project(WatcherMap& map, const std::string& id, const fs::path& folder) {
  std::lock_guard lock(map.mu);
  if (map.entries.count(id) != 0) return;
  // The watch does not follow links, so a linked project folder must be resolved first. Event
  // paths are built on this same root, which lets project_relative_path match them.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) throw Error(os_error_text(errno));
  fs::path root(resolved);
  std::free(resolved);
  auto watcher = std::make_unique<ProjectWatcher>(id, root);
  map.entries.emplace(id, std::move(watcher));
}

void unwatch_project(WatcherMap& map, const std::string& id) {
  std::lock_guard lock(map.mu);
  // The lock is held during the join, so code running on a watcher's thread must not take map.mu.
  map.entries.erase(id);  // the watcher's destructor stops and joins its thread
}

}  // namespace morvane::watcher
