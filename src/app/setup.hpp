// The setup sequence of window mode: builds and registers AppState.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/json_fwd.hpp"

namespace morvane::app_state {
struct AppState;
}
namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::app {

// The window's theme step: given the background colour (0xRRGGBB) the saved theme asks for. Only
// window mode has a window, so only it passes one.
using ApplyTheme = std::function<void(std::uint32_t background)>;
// Asks the system whether the window's theme is dark; nothing when it cannot tell.
using SystemDark = std::function<std::optional<bool>()>;

struct WindowSteps {
  ApplyTheme apply_theme;
  SystemDark system_dark;
};

// Runs the setup steps in order. Throws Error when one of the first three steps fails (the data
// folder, the project registry, the web bridge); later steps report nothing. `window` is given in
// window mode, after the window was created. The state is registered before it returns, or, when
// the built-ins must be installed first, by the thread that installs them once they are in place.
void setup_app(const WindowSteps* window = nullptr);

// The work other areas start when an agent's turn ends, registered in the order it starts: the
// thumbnail, the sync of a shared project, the automatic check. Called once, before the first
// agent starts; the services are taken from `state`.
void register_after_turn_work(app_state::AppState& state);

// Removes what a crash left under the program's temporary names: the temporaries whose records
// show a killed maker (files::remove_abandoned_temporaries, wherever they are; no folder is
// walked), and the names of earlier versions (files::is_old_temporary_name) in the data folder
// and its sub-folders last changed before `older_than` (the start of this run). Never a user's
// folder by its names alone. A step of start-up, run beside the others; reports nothing.
void remove_crash_leftovers(const std::filesystem::path& data_dir,
                            std::chrono::system_clock::time_point older_than);

// Removes the lock files a killed commit or pull left in each registered project's repository (not
// in plain folders, whose repository is the user's): context::remove_stale_git_locks with the start
// of this run. Without it every later commit (an index lock) or sync (a branch's ref lock) of the
// project failed. A step of start-up.
void remove_stale_git_locks(projects::ProjectRegistry& registry, std::chrono::system_clock::time_point older_than);

// The built-in design systems and voices, installed or brought up to date when the settings'
// version mark `builtinSystems` is not the current one, then the mark is recorded. Reports
// nothing; start-up goes on whatever happened.
void install_builtin_systems(app_state::AppState& state);
// True when the settings' version mark says the built-ins are the current set (nothing to install).
bool builtin_systems_current(app_state::AppState& state);

// The theme step's colour: the setting "theme" exactly "dark" gives #1b1b1b and exactly "light"
// #f0f0f0; anything else follows the system (dark when it cannot be asked).
std::uint32_t theme_background(const Json& settings, std::optional<bool> system_dark);

}  // namespace morvane::app
