#include "commands/seams.hpp"

#include "app/app_state.hpp"
#include "app/watcher.hpp"
#include "core/error.hpp"
#include "projects/project.hpp"

namespace morvane::commands {

boost::asio::awaitable<void> stop_agent(app::AppState&, std::string) { co_return; }

boost::asio::awaitable<void> devserver_stop(app::AppState&, std::string) { co_return; }

void unwatch_project(app::AppState& state, const std::string& project_id) {
  app::unwatch_project(state, project_id);
}

boost::asio::awaitable<projects::Codebase> fetch_codebase(std::string, std::filesystem::path) {
  throw Error("couldn't fetch the code");
  co_return projects::Codebase{};
}

}  // namespace morvane::commands
