/*
 * Passes the project commands' requests to end an agent, a dev server or a folder watch on to the
 * subsystems that own them.
 */
#include "commands/seams.hpp"

#include "agent/agent_table.hpp"
#include "app/app_state.hpp"
#include "app/watcher.hpp"
#include "core/error.hpp"
#include "projects/project.hpp"
#include "servers/dev_server.hpp"

namespace morvane::commands {

boost::asio::awaitable<void> stop_agent(app::AppState& state, std::string project_id) {
  auto op = agent::stop_agent(state, std::move(project_id));
  co_await std::move(op);
}

boost::asio::awaitable<void> devserver_stop(app::AppState& state, std::string project_id) {
  // A state without a dev server map has nothing to stop.
  if (!state.dev_servers) co_return;
  auto stopping = servers::devserver_stop(project_id, *state.dev_servers);
  co_await std::move(stopping);
}

void unwatch_project(app::AppState& state, const std::string& project_id) {
  // The qualifier picks the watcher's function; a bare name would find this one too.
  app::unwatch_project(state, project_id);
}

}  // namespace morvane::commands
