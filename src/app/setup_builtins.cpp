// The setup step that brings the built-in design systems and voices up to date: it does its work
// only while the settings' version mark is not the current one, and records the mark afterwards
// whatever happened, so every later start costs one settings look-up.
#include "account/stores.hpp"
#include "app/setup.hpp"
#include "app_state/app_state.hpp"
#include "core/json.hpp"
#include "projects/registry.hpp"
#include "systems/builtin_systems.hpp"

namespace morvane::app {

bool builtin_systems_current(app_state::AppState& state) {
  if (!state.stores || !state.projects) return true;
  return account::setting(*state.stores, systems::kBuiltinSystemsKey) == systems::kBuiltinSystemsMark;
}

void install_builtin_systems(app_state::AppState& state) {
  if (builtin_systems_current(state)) return;
  systems::install_builtin_projects(*state.projects);
  account::put_setting(*state.stores, systems::kBuiltinSystemsKey, Json(std::string(systems::kBuiltinSystemsMark)));
}

}  // namespace morvane::app
