// The interface's commands of the local servers: the preview address and the dev server.
#include <system_error>

#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"
#include "servers/dev_script.hpp"
#include "servers/dev_server.hpp"
#include "servers/preview_server.hpp"

namespace morvane::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Turns a missing map into an Error for the commands that need one. Stopping tests the pointer
// itself instead, because without a map there is nothing to stop.
servers::DevServerMap& dev_servers(app_state::AppState& state) {
  if (!state.dev_servers) throw Error("dev servers aren't available");
  return *state.dev_servers;
}

// What the folder offers: the detected script's command and whether dependencies are installed.
struct FolderInfo {
  std::optional<std::string> detected;
  bool has_deps = false;
};

}  // namespace

void register_server_commands(CommandTable& table) {
  // The id is taken as it is: an unknown one still answers an address.
  table.add("preview_base", [](app_state::AppState&, const Json& args) -> asio::awaitable<Json> {
    std::string id = arg_text(args, "id");
    co_return Json(servers::ensure_preview_server(id));
  });
  table.add("dev_server", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    projects::Project project = read_project_arg(state, args);
    // Fetched before the folder is looked at, so a missing map fails the command before the
    // blocking work starts.
    auto& map = dev_servers(state);
    // The path is captured by value, so the closure given to run_blocking holds no reference into
    // this coroutine.
    auto look = [folder = project.path] {
      FolderInfo info;
      if (auto script = servers::detect_dev_script(folder)) info.detected = script->command;
      std::error_code ec;
      // With an error_code, exists answers false on a failed lookup instead of throwing, so a
      // folder that can't be read counts as having no dependencies.
      info.has_deps = fs::exists(folder / "node_modules", ec);
      return info;
    };
    auto looking = core::run_blocking(std::move(look));
    FolderInfo info = co_await std::move(looking);
    auto reading = servers::devserver_status(project.id, map);
    servers::Status status = co_await std::move(reading);
    Json out = Json::object();
    // A folder without a dev script is no error: the key stays in the answer and holds null.
    out["detected"] = info.detected ? Json(*info.detected) : Json(nullptr);
    out["hasDeps"] = info.has_deps;
    out["status"] = servers::status_to_json(status);
    co_return out;
  });
  table.add("dev_server_start", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    projects::Project project = read_project_arg(state, args);
    // dev_servers throws when the state has no map, so the caller gets an error here and not the
    // null of a successful start.
    auto starting = servers::devserver_start(project.id, project.path, dev_servers(state));
    co_await std::move(starting);
    co_return Json(nullptr);
  });
  table.add("dev_server_stop", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    // Takes the bare id and doesn't look up the project, so a stop doesn't depend on
    // read_project_arg succeeding.
    std::string id = arg_text(args, "id");
    if (state.dev_servers) {
      auto stopping = servers::devserver_stop(id, *state.dev_servers);
      co_await std::move(stopping);
    }
    co_return Json(nullptr);
  });
}

}  // namespace morvane::commands
