#include "projects/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "projects/create.hpp"
#include "projects/names.hpp"

namespace morvane::projects {

namespace {

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;  // the entry itself, as it is read
  FileStamp s;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  return s;
}

// Reads and parses the registry file. Nothing when it is missing; `unreadable` is set when it
// exists but cannot be read or parsed.
// The most the registry file may hold: thousands of projects take a few MiB.
constexpr std::size_t kMaxRegistryBytes = std::size_t{32} << 20;

std::optional<std::vector<Project>> read_registry_file(const fs::path& file, bool& unreadable) {
  // A regular file of the data folder only, within its bound: a link, a FIFO or an oversized file
  // there counts as unreadable, and is moved aside, never written through, by the next save.
  std::optional<std::string> text;
  try {
    const files::UserFolder data = files::UserFolder::open(file.parent_path(), file.parent_path().string());
    text = data.read_or_none(file.filename().string(), kMaxRegistryBytes);
    if (!text) {
      unreadable = data.kind(file.filename().string()) != files::EntryKind::missing;
      return std::nullopt;
    }
  } catch (const Error&) {
    unreadable = false;  // no data folder yet: no registry
    return std::nullopt;
  }
  try {
    auto list = projects_from_json_text(*text);
    unreadable = false;
    return list;
  } catch (const Error&) {
    unreadable = true;
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<ProjectRegistry> open_project_store(const fs::path& data_dir) {
  auto reg = std::make_shared<ProjectRegistry>();
  reg->chats_folder = data_dir / "chats";
  files::UserFolder::open_or_make(reg->chats_folder, reg->chats_folder.string());
  reg->registry_file = data_dir / "projects.json";
  bool unreadable = false;
  auto list = read_registry_file(reg->registry_file, unreadable);
  if (list) reg->projects_ = std::move(*list);
  reg->unreadable_on_disk_ = unreadable;
  auto home = paths::home_dir();
  if (!home) throw Error("no home dir");
  reg->projects_folder = *home / "Morvane";
  return reg;
}

void ProjectRegistry::reload_projects() {
  auto stamp = stamp_of(registry_file);
  std::lock_guard lock(stamp_mutex_);
  if (stamp && file_stamp_ && *stamp == *file_stamp_) return;
  // The stamp is taken before the read: a changed file that does not parse is tried again only
  // once it changes again (or goes missing).
  file_stamp_ = stamp;
  bool unreadable = false;
  auto list = read_registry_file(registry_file, unreadable);
  if (list) {
    projects_ = std::move(*list);
    unreadable_on_disk_ = false;
  } else if (unreadable) {
    unreadable_on_disk_ = true;
  }
}

void ProjectRegistry::save_projects() {
  std::string text = projects_to_json_text(projects_);
  if (unreadable_on_disk_) {
    // Keep the file that could not be read: the save would otherwise destroy it for good.
    // Under a free name: a file that appeared under that name meanwhile is never replaced.
    const files::UserFolder data = files::UserFolder::open(registry_file.parent_path(), registry_file.parent_path().string());
    const std::string name = registry_file.filename().string();
    const std::string base = name + ".unreadable-" + std::to_string(clock::unix_now());
    if (data.kind(name) != files::EntryKind::missing) {
      try {
        data.rename_into_free(data, name, [&](int n) { return n == 1 ? base : base + "-" + std::to_string(n); });
      } catch (const Error& e) {
        throw Error("couldn't move the unreadable " + name + " aside", {error_text(e)});
      }
    }
    unreadable_on_disk_ = false;
  }
  files::write_file_atomic(registry_file, text);
  auto stamp = stamp_of(registry_file);
  std::lock_guard lock(stamp_mutex_);
  file_stamp_ = stamp;
}

std::optional<Project> ProjectRegistry::find_project(const std::string& id) const {
  std::lock_guard lock(list_mutex_);
  for (const auto& p : projects_) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

std::vector<Project> ProjectRegistry::list_projects() {
  std::vector<Project> copy;
  {
    std::lock_guard lock(list_mutex_);
    reload_projects();
    copy = projects_;
  }
  std::stable_sort(copy.begin(), copy.end(),
                   [](const Project& a, const Project& b) { return a.updated_at > b.updated_at; });
  return copy;
}

Project ProjectRegistry::add_locked(Project project) {
  // A record that cannot be written would make every later save fail: refuse it up front.
  project_to_value(project);
  auto taken = [&](const std::string& id) {
    return std::any_of(projects_.begin(), projects_.end(),
                       [&](const Project& p) { return p.id == id; });
  };
  if (taken(project.id)) {
    std::string base = project.id;
    for (int n = 2;; ++n) {
      std::string candidate = base + "-" + std::to_string(n);
      if (!taken(candidate)) {
        project.id = std::move(candidate);
        break;
      }
    }
  }
  projects_.push_back(project);
  save_projects();
  return project;
}

Project ProjectRegistry::add_project(Project project) {
  std::lock_guard lock(list_mutex_);
  reload_projects();
  return add_locked(std::move(project));
}

void ProjectRegistry::touch_project(const std::string& id) {
  std::lock_guard lock(list_mutex_);
  reload_projects();
  for (auto& p : projects_) {
    if (p.id == id) {
      p.updated_at = clock::unix_now();
      save_projects();
      return;
    }
  }
}

void ProjectRegistry::note_made(const std::string& id, const fs::path& folder) {
  std::lock_guard lock(made_mutex_);
  made_[id] = folder;
}

void ProjectRegistry::note_used(const std::string& id) {
  std::lock_guard lock(made_mutex_);
  made_.erase(id);
}

std::optional<fs::path> ProjectRegistry::take_made(const std::string& id) {
  std::lock_guard lock(made_mutex_);
  auto it = made_.find(id);
  if (it == made_.end()) return std::nullopt;
  fs::path folder = std::move(it->second);
  made_.erase(it);
  return folder;
}

void ProjectRegistry::remove_project_entry(const std::string& id) {
  std::lock_guard lock(list_mutex_);
  reload_projects();
  std::erase_if(projects_, [&](const Project& p) { return p.id == id; });
  if (is_plain_file_id(id)) {
    // The chat log and the files kept beside it: cost totals, the session's last running total,
    // context size, the next chat's summary.
    try {
      const files::UserFolder chats = files::UserFolder::open(chats_folder, chats_folder.string());
      for (const char* suffix : {".jsonl", ".cost.json", ".session.json", ".context", ".summary.md"}) {
        try {
          chats.remove(id + suffix);
        } catch (const Error& e) {
          report_error("couldn't remove a kept record of the project", error_text(e));
        }
      }
    } catch (const Error& e) {
      report_error("couldn't remove the project's chat", error_text(e));
    }
  }
  save_projects();
}

void ProjectRegistry::update_project(const std::string& id,
                                     const std::function<void(Project&)>& change) {
  std::lock_guard lock(list_mutex_);
  reload_projects();
  auto it = std::find_if(projects_.begin(), projects_.end(),
                         [&](const Project& p) { return p.id == id; });
  if (it == projects_.end()) return;
  Json before = project_to_value(*it);
  Project kept = *it;
  change(*it);
  Json after;
  try {
    after = project_to_value(*it);
  } catch (...) {
    // A change without a JSON form is not kept: it would make every later save fail.
    *it = std::move(kept);
    throw;
  }
  if (before == after) return;
  it->updated_at = clock::unix_now();
  save_projects();
}

Project ProjectRegistry::open_folder(const std::string& path) {
  std::error_code ec;
  // A zero byte ends the path for the system, so the check would look at the part before it:
  // such a path names no folder.
  if (path.find('\0') != std::string::npos || !fs::is_directory(path, ec)) {
    throw Error(path + " is not a folder");
  }
  // The record keeps the folder the check found: its canonical path (absolute, links and ".."
  // resolved on disk, no repeated or trailing separator), so it names that folder whatever
  // folder the program later runs in and whatever the links later point at.
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) throw_os_error(ec);
  const std::string folder = canonical.string();
  std::lock_guard lock(list_mutex_);
  reload_projects();
  std::vector<Project> sorted = projects_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Project& a, const Project& b) { return a.updated_at > b.updated_at; });
  if (auto found = find_project_by_path(std::move(sorted), folder)) return *found;
  std::uint64_t now = clock::unix_now();
  Project p;
  p.name = utf8_lossy(last_component(folder));
  p.id = project_id(p.name, now);
  p.path = folder;
  p.kind = Kind::folder;
  p.created_at = now;
  p.updated_at = now;
  return add_locked(std::move(p));
}

Json projects_to_value(const std::vector<Project>& projects) {
  Json arr = Json::array();
  for (const auto& p : projects) arr.push_back(project_to_value(p));
  return arr;
}

std::vector<std::string> filter_references(const std::string& own_id,
                                           std::vector<std::string> ids,
                                           const ProjectRegistry& registry) {
  std::vector<std::string> out;
  for (auto& id : ids) {
    if (id != own_id && registry.find_project(id)) out.push_back(std::move(id));
  }
  return out;
}

void set_project_session(ProjectRegistry& r, const std::string& id, std::string session_id) {
  r.update_project(id, [&](Project& p) { p.session_id = session_id; });
}
void clear_project_session(ProjectRegistry& r, const std::string& id) {
  r.update_project(id, [](Project& p) { p.session_id.reset(); });
}
void set_project_model(ProjectRegistry& r, const std::string& id,
                       std::optional<std::string> model, std::optional<std::string> effort) {
  r.update_project(id, [&](Project& p) {
    p.model = model;
    p.effort = effort;
  });
}
void copy_voice_and_model(ProjectRegistry& r, const std::string& id,
                          std::optional<std::string> voice, std::optional<std::string> model,
                          std::optional<std::string> effort) {
  r.update_project(id, [&](Project& p) {
    p.voice = voice;
    p.model = model;
    p.effort = effort;
  });
}
void rename_project_record(ProjectRegistry& r, const std::string& id, const std::string& name) {
  std::string trimmed = text::trim_white_space(name);
  r.update_project(id, [&](Project& p) { p.name = trimmed; });
}
void set_project_voice(ProjectRegistry& r, const std::string& id,
                       std::optional<std::string> voice) {
  r.update_project(id, [&](Project& p) { p.voice = voice; });
}
void set_project_language(ProjectRegistry& r, const std::string& id,
                          std::optional<std::string> language) {
  r.update_project(id, [&](Project& p) { p.language = language; });
}
void set_project_codebase(ProjectRegistry& r, const std::string& id,
                          std::optional<Codebase> codebase) {
  r.update_project(id, [&](Project& p) { p.codebase = codebase; });
}
void set_project_references(ProjectRegistry& r, const std::string& id,
                            std::vector<std::string> references) {
  r.update_project(id, [&](Project& p) { p.references = references; });
}
void set_project_starred(ProjectRegistry& r, const std::string& id, bool starred) {
  r.update_project(id, [&](Project& p) { p.starred = starred; });
}
void set_project_shared(ProjectRegistry& r, const std::string& id, std::string shared) {
  r.update_project(id, [&](Project& p) { p.shared = shared; });
}
void set_project_allowed_tools(ProjectRegistry& r, const std::string& id,
                               std::vector<std::string> tools) {
  r.update_project(id, [&](Project& p) { p.allowed_tools = tools; });
}
void set_project_design_system(ProjectRegistry& r, const std::string& id,
                               std::optional<std::string> system_id) {
  r.update_project(id, [&](Project& p) { p.design_system = system_id; });
}
void mark_builtin(ProjectRegistry& r, const std::string& id) {
  r.update_project(id, [](Project& p) { p.builtin = true; });
}
void unmark_builtin(ProjectRegistry& r, const std::string& id) {
  r.update_project(id, [](Project& p) { p.builtin = false; });
}

}  // namespace morvane::projects
