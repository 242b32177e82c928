#include "app/setup.hpp"

#include <thread>

#include "account/agent_cli.hpp"
#include "account/stores.hpp"
#include "agent/agent_table.hpp"
#include "agent/program_location.hpp"
#include "app/app_state.hpp"
#include "app/watcher.hpp"
#include "app/update.hpp"
#include "bridge/web_bridge.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "projects/registry.hpp"
#include "servers/dev_server.hpp"

namespace morvane::app {

namespace {

constexpr std::uint32_t kDarkBackground = 0x1b1b1b;
constexpr std::uint32_t kLightBackground = 0xf0f0f0;

}  // namespace

std::uint32_t theme_background(const Json& settings, std::optional<bool> system_dark) {
  if (settings.is_object()) {
    auto it = settings.find("theme");
    if (it != settings.end() && it->is_string()) {
      const auto& theme = it->get_ref<const std::string&>();
      if (theme == "dark") return kDarkBackground;
      if (theme == "light") return kLightBackground;
    }
  }
  if (system_dark && !*system_dark) return kLightBackground;
  return kDarkBackground;
}

void setup_app(const WindowSteps* window) {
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
  state->agents = std::make_shared<agent::AgentTable>();
  state->sign_in = std::make_shared<account::SignInSlot>();
  state->watchers = std::make_shared<WatcherMap>();
  // The agent program's lookup, worked out early so the first message does not pay for it.
  std::thread([] { agent::resolve_agent_executable(); }).detach();
  state->dev_servers = std::make_shared<servers::DevServerMap>();
  manage_state(state);

  // 9. The theme step, only when the window exists; every failure is ignored.
  if (window && window->apply_theme) {
    try {
      std::optional<bool> system_dark;
      if (window->system_dark) system_dark = window->system_dark();
      window->apply_theme(theme_background(account::read_settings(*state->stores), system_dark));
    } catch (...) {
    }
  }

  // 10. The background update checks (the first one minute from now).
  start_update_checks();
}

}  // namespace morvane::app
