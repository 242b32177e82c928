// The project file watcher: tells the interface which files of a watched project changed on disk.
//
// Each watched project has one watcher: a recursive inotify watch of its folder on a thread of its
// own, with a 200 ms debounce (a path is reported once it has been quiet for 200 ms; everything
// due at the same moment goes out as one batch). Folders with an ignored name (".git", "dist",
// "target", ".DS_Store", "node_modules") are never watched. A folder created later is watched and
// scanned at once, so files made in it before its watch existed are reported too. Every batch
// that keeps a path after filtering is published as `files-changed` {projectId, paths} with paths
// relative to the project folder, joined by "/".
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::watcher {

class ProjectWatcher;

// Project id -> its running watcher, behind a plain lock. Removing an entry stops its watcher.
class WatcherMap {
 public:
  WatcherMap();
  ~WatcherMap();
  std::mutex mu;
  std::map<std::string, std::unique_ptr<ProjectWatcher>> entries;
};

// Starts watching the project's folder; succeeds at once when the id is already watched (the
// existing watcher stays). Throws Error with the system's text, unchanged, when the folder cannot
// be resolved or watched; the map is then unchanged.
void watch_project(WatcherMap& map, const std::string& id, const std::filesystem::path& folder);

// Stops and removes the id's watcher; nothing happens when it is not watched. Never fails.
void unwatch_project(WatcherMap& map, const std::string& id);

// One delivery of the watcher: changed absolute paths in order, or an error report (the kernel's
// event queue overflowed), which carries no paths.
struct ChangeBatch {
  bool error = false;
  std::vector<std::filesystem::path> paths;
};

// The handler of every batch, on the watcher's thread: drops error reports, filters the paths and
// publishes `files-changed` when any is kept.
void report_file_changes(const std::string& project_id, const std::filesystem::path& root,
                         const ChangeBatch& batch);

// The path relative to the root as text ("pages/index.html"), or nothing when it does not lie
// below the root, is the root itself, or has an ignored name as one of its components below the
// root. Bytes that are not valid UTF-8 become U+FFFD.
std::optional<std::string> project_relative_path(const std::filesystem::path& changed,
                                                 const std::filesystem::path& root);

// Whether a single path component is one of the ignored names.
bool is_ignored_name(std::string_view component);

}  // namespace morvane::watcher
