#include "app/setup.hpp"

#include <thread>

#include "account/agent_cli.hpp"
#include "account/stores.hpp"
#include "agent/agent_table.hpp"
#include "account/program_location.hpp"
#include "app_state/app_state.hpp"
#include "app/run_modes.hpp"
#include "watcher/watcher.hpp"
#include "update/update.hpp"
#include "bridge/web_bridge.hpp"
#include "context/git.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/paths.hpp"
#include "projects/registry.hpp"
#include "render/launch.hpp"
#include "render_jobs/thumbnails.hpp"
#include "review/auto_check.hpp"
#include "servers/dev_server.hpp"
#include "servers/preview_server.hpp"
#include "share/sync.hpp"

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

void register_after_turn_work(app_state::AppState& state) {
  render_jobs::register_thumbnail_after_turn();
  // A shared project syncs when its turn ends, and its agent hears what the teammates changed.
  share::register_sync_after_turn(app_state::agent_services(state));
  review::register_auto_check_after_turn(app_state::agent_services(state));
}

void remove_crash_leftovers(const std::filesystem::path& data_dir,
                            std::chrono::system_clock::time_point older_than) {
  // The temporaries a killed process of the program left wherever it wrote (projects, opened and
  // code folders, the data folder): only those its records name, still the very entries made.
  files::remove_abandoned_temporaries();
  // The names earlier versions gave their temporaries, in the program's own data folder only: in
  // a user's folder such a name may be anyone's file.
  files::remove_old_temporaries(data_dir, true, older_than);
}

void remove_stale_git_locks(projects::ProjectRegistry& registry, std::chrono::system_clock::time_point older_than) {
  for (const auto& project : registry.list_projects()) {
    // A plain folder's repository is the user's own, which the program never commits to.
    if (project.kind == projects::Kind::folder) continue;
    context::remove_stale_git_locks(project.path, older_than);
  }
}

void setup_app(const WindowSteps* window) {
  // Every crash this run cleans up after happened before this moment; what this run writes comes
  // after it. A file's time is taken from a clock that may lag the real one by a tick, hence the
  // margin (a crash that close to this start leaves its names for the next one).
  const auto started = std::chrono::system_clock::now() - std::chrono::milliseconds(50);
  mark_start("setup begun");

  // The application data folder (the registry creates it).
  auto data_dir = paths::app_data_dir();
  if (!data_dir) throw Error("unknown path", {"the application data folder cannot be determined"});

  // The project registry.
  auto registry = projects::open_project_store(*data_dir);

  // The web bridge; a port that cannot be bound stops start-up. The preview servers find projects
  // in the same registry, and the bridge's origin may read and frame their pages.
  std::uint16_t port = bridge::start_web_bridge(registry);
  servers::configure_preview_servers(
      [registry](const std::string& id) -> std::optional<std::filesystem::path> {
        auto project = registry->find_project(id);
        if (!project) return std::nullopt;
        return project->path;
      },
      port);
  mark_start("web bridge started");

  // What a crash in the middle of a write left under the program's temporary names: the files
  // written and copied, the folders built beside the ones they replace. It runs off the way to
  // the window; the program's own writes meanwhile hold their records' locks and are left alone.
  std::thread([data_dir = *data_dir, started] {
    try {
      remove_crash_leftovers(data_dir, started);
    } catch (...) {
      report_error("couldn't remove what a crash left");
    }
  }).detach();

  // The git locks killed commits and pulls left, before any command can commit: one look per project
  // (the running processes are looked through only for a lock that stands). This run has made no
  // lock yet, so every lock standing now is another process's, and a dead one's when no process
  // holds it: the start's margin above would keep a lock that a commit killed just before this
  // start left (seen when a test restarted the program at once after a kill mid-pull).
  remove_stale_git_locks(*registry, std::chrono::system_clock::now());

  // The account stores.
  auto stores = account::load_account_stores(*data_dir);

  // The running-work maps, then the state is registered.
  auto state = std::make_shared<app_state::AppState>();
  state->data_dir = *data_dir;
  state->stores = std::move(stores);
  state->projects = std::move(registry);
  state->web_bridge_port = port;
  state->agents = std::make_shared<agent::AgentTable>();
  // A tool server its agent killed outright leaves its browser's profile folder; it goes as soon
  // as the agent's group has ended (only folders whose owner no longer runs).
  state->agents->after_group_end = [] { render::remove_orphaned_profiles(); };
  state->sign_in = std::make_shared<account::SignInSlot>();
  state->watchers = std::make_shared<watcher::WatcherMap>();
  // The agent program's lookup, worked out early so the first message does not pay for it.
  std::thread([] { account::resolve_agent_executable(); }).detach();
  state->dev_servers = std::make_shared<servers::DevServerMap>();
  register_after_turn_work(*state);

  // Exports a killed run of the program left half-made (hidden files no one makes any longer),
  // in the folders exports go to, off the way to the window.
  std::thread([] {
    for (auto folder : {paths::downloads_dir(), paths::home_dir()}) {
      if (folder) files::remove_abandoned_partials(*folder);
    }
  }).detach();

  // The built-in design systems and voices, once per version of the set, then the state is
  // registered. A start that has them registers it at once. One that must install them first (the
  // first start, a new set) does so on a thread of its own, so the window paints and loads the
  // interface meanwhile; the interface's calls (and the web bridge's) wait for the state, so none
  // sees the project list before the built-ins are in it.
  if (builtin_systems_current(*state)) {
    app_state::manage_state(state);
    mark_start("state registered");
  } else {
    std::thread([state] {
      try {
        install_builtin_systems(*state);
      } catch (...) {
        report_error("couldn't install the built-in design systems and voices");
      }
      app_state::manage_state(state);
      mark_start("state registered");
    }).detach();
  }

  // The saved theme, only when the window exists. A theme that cannot be applied leaves the
  // window in its default colours; start-up goes on.
  if (window && window->apply_theme) {
    try {
      std::optional<bool> system_dark;
      if (window->system_dark) system_dark = window->system_dark();
      window->apply_theme(theme_background(account::read_settings(*state->stores), system_dark));
    } catch (...) {
      report_error("couldn't apply the saved theme");
    }
  }

  // The background update checks (the first one minute from now).
  update::start_update_checks();
}

}  // namespace morvane::app
