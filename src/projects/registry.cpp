#include "projects/registry.hpp"

#include "core/error.hpp"
#include "core/paths.hpp"

namespace morvane::projects {

std::shared_ptr<ProjectRegistry> open_project_store(const std::filesystem::path& data_dir) {
  auto reg = std::make_shared<ProjectRegistry>();
  reg->registry_file = data_dir / "projects.json";
  reg->chats_dir = data_dir / "chats";
  std::error_code ec;
  std::filesystem::create_directories(reg->chats_dir, ec);
  if (ec) throw Error(ec.message());
  auto home = paths::home_dir();
  if (!home) throw Error("no home dir");
  reg->new_projects_dir = *home / "Morvane";
  return reg;
}

}  // namespace morvane::projects
