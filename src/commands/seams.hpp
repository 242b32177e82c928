// Calls from the project commands into subsystems that are not part of the program yet. Each
// answers what the missing subsystem would answer when it holds nothing for the project (no
// running agent, no dev server, no watcher), or fails as its operation fails; the owning area
// replaces the body with its own operation when it lands.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

namespace morvane::app {
struct AppState;
}

namespace morvane::commands {

// Ends the project's running agent (agent runner).
boost::asio::awaitable<void> stop_agent(app::AppState& state, std::string project_id);
// Ends the project's dev server (local servers).
boost::asio::awaitable<void> devserver_stop(app::AppState& state, std::string project_id);
// Stops watching the project folder (application shell).
void unwatch_project(app::AppState& state, const std::string& project_id);

}  // namespace morvane::commands
