// The one record of managed state of a window-mode run, and its process-wide registration.
// Field types belong to the areas that own them; they are only forward-declared here so that this
// header stays light.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace morvane::account {
class AccountStores;
class SignInSlot;
}  // namespace morvane::account
namespace morvane::projects {
class ProjectRegistry;
}
namespace morvane::agent {
class AgentTable;
struct AgentServices;
}
namespace morvane::servers {
class DevServerMap;
}
namespace morvane::watcher {
class WatcherMap;
}

namespace morvane::app_state {

struct AppState {
  std::filesystem::path data_dir;                       // the application data folder
  std::shared_ptr<account::AccountStores> stores;       // settings, usage, session
  std::shared_ptr<projects::ProjectRegistry> projects;  // shared with the web bridge
  std::shared_ptr<agent::AgentTable> agents;            // running agents, counters, auto rounds
  std::shared_ptr<account::SignInSlot> sign_in;         // at most one agent sign-in flow
  std::shared_ptr<watcher::WatcherMap> watchers;                 // project id -> folder watcher
  std::shared_ptr<servers::DevServerMap> dev_servers;   // project id -> dev server
  std::uint16_t web_bridge_port = 0;
};

// What the agent runner gets of the state.
agent::AgentServices agent_services(const AppState& state);

// The open project list; throws Error "the project list isn't open" when there is none.
projects::ProjectRegistry& project_list(AppState& state);

// Registers the state once (later calls are ignored) and opens the readiness latch.
void manage_state(std::shared_ptr<AppState> state);
// The registered state; throws Error "state() called before manage() for morvane_lib::AppState"
// before manage_state.
AppState& state();
// The registered state, or null.
std::shared_ptr<AppState> try_state();
// Waits (without blocking a thread) until the state is registered.
boost::asio::awaitable<std::shared_ptr<AppState>> wait_state();

}  // namespace morvane::app_state
