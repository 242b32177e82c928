// The voice page's command: `voice_overview`, the voice of a project as one object.
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
#include "systems/voices.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;

// {id} → the voice overview of the project's folder, or null when it has no voice.
asio::awaitable<Json> voice_overview(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto op = core::run_blocking([folder = project.path] { return systems::load_voice_system(folder); });
  co_return co_await std::move(op);
}

}  // namespace

void register_voice_commands(CommandTable& table) { table.add("voice_overview", voice_overview); }

}  // namespace morvane::commands
