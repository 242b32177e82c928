/*
 * Finds the handler for a command name and runs it. One table, filled by the register functions on
 * first use, serves both dispatch and command_names. run_command takes its table as a parameter,
 * so it also works with one built elsewhere.
 */
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::commands {

namespace {

const CommandTable& built() {
  // Initialised once, even with concurrent first calls. The table is never freed, so references to
  // it stay valid while other statics are destroyed.
  static const CommandTable* table = [] {
    auto* out = new CommandTable();
    register_account_store_commands(*out);
    register_account_commands(*out);
    register_project_commands(*out);
    register_git_and_origin_commands(*out);
    register_server_commands(*out);
    register_thumbnail_commands(*out);
    register_page_commands(*out);
    register_pages_commands(*out);
    register_agent_commands(*out);
    register_app_paths_commands(*out);
    register_voice_commands(*out);
    register_kit_commands(*out);
    register_share_commands(*out);
    register_handoff_commands(*out);
    return out;
  }();
  return *table;
}

}  // namespace

boost::asio::awaitable<Json> run_command(const CommandTable& table, app_state::AppState& state,
                                         std::string cmd, Json args) {
  auto it = table.by_name.find(cmd);
  if (it == table.by_name.end()) throw Error("unknown command " + cmd);
  // Handlers take the arguments by reference and may suspend; `args` lives in this coroutine's
  // frame until the await below ends.
  auto running = table.entries[it->second].second(state, args);
  co_return co_await std::move(running);
}

boost::asio::awaitable<Json> dispatch(app_state::AppState& state, std::string cmd, Json args) {
  auto running = run_command(built(), state, std::move(cmd), std::move(args));
  co_return co_await std::move(running);
}

std::vector<std::string> command_names() {
  std::vector<std::string> out;
  for (const auto& e : built().entries) out.push_back(e.first);
  return out;
}

}  // namespace morvane::commands
