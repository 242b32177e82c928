// The project registry: the list of project records behind one lock, with its files.
// (Placeholder surface; the project store fills it in.)
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::projects {

class ProjectRegistry {
 public:
  std::filesystem::path registry_file;  // projects.json
  std::filesystem::path chats_dir;      // chats/
  std::filesystem::path new_projects_dir;  // ~/Morvane
};

// Opens the registry in the application data folder: creates the folder and its "chats" folder,
// reads projects.json, and needs the home folder ("no home dir"). Throws Error.
std::shared_ptr<ProjectRegistry> open_project_store(const std::filesystem::path& data_dir);

}  // namespace morvane::projects
