#include "app/setup.hpp"

#include <thread>

#include "account/stores.hpp"
#include "app/app_state.hpp"
#include "bridge/web_bridge.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "projects/registry.hpp"

namespace morvane::app {

void setup_app() {
  // 1. The application data folder (created by the registry in step 2).
  auto data_dir = paths::app_data_dir();
  if (!data_dir) throw Error("unknown path", {"the application data folder cannot be determined"});

  // 2. The project registry.
  auto registry = projects::open_project_store(*data_dir);

  // 3. The web bridge; a port that cannot be bound stops start-up.
  std::uint16_t port = bridge::start_web_bridge(registry);

  // 4. The account stores.
  auto stores = account::load_account_stores(*data_dir);

  // 5.-7. The running-work maps, then the state is registered.
  auto state = std::make_shared<AppState>();
  state->data_dir = *data_dir;
  state->stores = std::move(stores);
  state->projects = std::move(registry);
  state->web_bridge_port = port;
  manage_state(state);
}

}  // namespace morvane::app
