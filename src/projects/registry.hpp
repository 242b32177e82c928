// The project registry: the list of project records behind one lock, kept in projects.json in the
// application data folder, with the chats folder and the folder for new projects.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "projects/project.hpp"

namespace morvane::projects {

// What identifies one version of the registry file on disk: a write by another process in the
// same clock tick still changes the inode (rename) or the size.
struct FileStamp {
  std::int64_t mtime_ns = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

class ProjectRegistry {
 public:
  fs::path registry_file;    // projects.json
  fs::path chats_folder;     // chats/, one <id>.jsonl per project
  fs::path projects_folder;  // ~/Morvane, where new projects go (not created here)

  // A copy of the first project with this id, as the last reload or change left the list.
  std::optional<Project> find_project(const std::string& id) const;
  // Reloads, then a copy of the list, most recently updated first (stable for equal times).
  std::vector<Project> list_projects();
  // Reloads, appends the record and saves. The stored record is returned: when another project
  // already has its id, the id gets "-2", "-3", ... so two projects never share one. A record
  // without a JSON form is refused and not kept. On a save error the record stays in memory.
  Project add_project(Project project);
  // Reloads; stamps updatedAt of the first project with the id and saves (unknown id: nothing).
  void touch_project(const std::string& id);
  // Reloads; removes every record with the id, deletes its chat log, saves.
  void remove_project_entry(const std::string& id);

  // Applies `change` to the first project with the id, under the lock on a freshly reloaded
  // list; saves (stamping updatedAt) only when the JSON form changed. Unknown id: nothing.
  void update_project(const std::string& id, const std::function<void(Project&)>& change);

  // The project of the folder at `path` (existing or new, of kind folder). Holds the list lock
  // from the look-up through the addition, so two opens of one new folder add one record.
  Project open_folder(const std::string& path);

  // The projects this run made as new, empty folders and that no message has reached yet (kept
  // in memory only): a create that fails half-way may take such a project back with its folder.
  // note_made marks one with the folder it made; note_used ends the mark (the folder now holds
  // the user's work); take_made ends it and answers the folder, or nothing when it was not marked.
  void note_made(const std::string& id, const fs::path& folder);
  void note_used(const std::string& id);
  std::optional<fs::path> take_made(const std::string& id);

  // ---- internals, with the list lock held by the caller ----
  void reload_projects();
  void save_projects();

 private:
  friend std::shared_ptr<ProjectRegistry> open_project_store(const fs::path& data_dir);

  Project add_locked(Project project);

  mutable std::mutex list_mutex_;
  std::vector<Project> projects_;
  std::mutex stamp_mutex_;
  std::mutex made_mutex_;
  std::map<std::string, fs::path> made_;
  std::optional<FileStamp> file_stamp_;
  // The file on disk could not be read or parsed: it is moved aside before a save replaces it.
  bool unreadable_on_disk_ = false;
};

// Opens the registry in the application data folder: creates the folder and its "chats" folder
// (an error stops start-up), reads projects.json (missing, unreadable or unparsable: an empty
// list), and needs the home folder ("no home dir"). Throws Error.
std::shared_ptr<ProjectRegistry> open_project_store(const fs::path& data_dir);

// The registry's list as a JSON array of project objects, in the order given.
Json projects_to_value(const std::vector<Project>& projects);

// Keeps, in order, the ids that differ from `own_id` and name a registered project.
std::vector<std::string> filter_references(const std::string& own_id,
                                           std::vector<std::string> ids,
                                           const ProjectRegistry& registry);

// The field setters: update_project with one fixed change each.
void set_project_session(ProjectRegistry& r, const std::string& id, std::string session_id);
void clear_project_session(ProjectRegistry& r, const std::string& id);
void set_project_model(ProjectRegistry& r, const std::string& id,
                       std::optional<std::string> model, std::optional<std::string> effort);
void copy_voice_and_model(ProjectRegistry& r, const std::string& id,
                          std::optional<std::string> voice, std::optional<std::string> model,
                          std::optional<std::string> effort);
// Stores the name with Unicode white space trimmed from both ends.
void rename_project_record(ProjectRegistry& r, const std::string& id, const std::string& name);
void set_project_voice(ProjectRegistry& r, const std::string& id, std::optional<std::string> voice);
void set_project_language(ProjectRegistry& r, const std::string& id,
                          std::optional<std::string> language);
void set_project_codebase(ProjectRegistry& r, const std::string& id,
                          std::optional<Codebase> codebase);
void set_project_references(ProjectRegistry& r, const std::string& id,
                            std::vector<std::string> references);
void set_project_starred(ProjectRegistry& r, const std::string& id, bool starred);
void set_project_shared(ProjectRegistry& r, const std::string& id, std::string shared);
void set_project_allowed_tools(ProjectRegistry& r, const std::string& id,
                               std::vector<std::string> tools);
void set_project_design_system(ProjectRegistry& r, const std::string& id,
                               std::optional<std::string> system_id);
void mark_builtin(ProjectRegistry& r, const std::string& id);
void unmark_builtin(ProjectRegistry& r, const std::string& id);

}  // namespace morvane::projects
