// A project's git history and repository summary, and the web bridge's origin.
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "context/git_history.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/project.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;

asio::awaitable<Json> history(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  if (project.kind == projects::Kind::folder) co_return Json::array();
  auto walk = [folder = project.path] { return context::git_history(folder, 100); };
  auto op = core::run_blocking(std::move(walk));
  std::vector<context::Commit> commits = co_await std::move(op);
  co_return context::history_to_json(commits);
}

asio::awaitable<Json> git_info(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  auto read = [folder = project.path] { return context::read_git_info(folder); };
  auto op = core::run_blocking(std::move(read));
  context::Info info = co_await std::move(op);
  co_return context::serialize_git_info(info);
}

// The origin of the web bridge, from which the interface loads thumbnails; port 0 before the
// bridge has bound.
asio::awaitable<Json> preview_origin(app_state::AppState& state, const Json&) {
  co_return Json("http://127.0.0.1:" + std::to_string(state.web_bridge_port));
}

}  // namespace

void register_git_and_origin_commands(CommandTable& table) {
  table.add("history", history);
  table.add("git_info", git_info);
  table.add("preview_origin", preview_origin);
}

}  // namespace morvane::commands
