// The command table. Each command group (one file of thin handlers per group) adds its handlers
// through a register_*_commands function listed in table.cpp.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::app_state {
struct AppState;
}

namespace morvane::commands {

using Handler = std::function<boost::asio::awaitable<Json>(app_state::AppState&, const Json& args)>;

struct CommandTable {
  std::vector<std::pair<std::string, Handler>> entries;
  std::unordered_map<std::string, std::size_t> by_name;  // name -> position in entries
  void add(std::string name, Handler handler) {
    by_name.emplace(name, entries.size());
    entries.emplace_back(std::move(name), std::move(handler));
  }
};

// Runs the command `cmd` of `table` with its argument value. Throws Error; a name the table
// doesn't hold fails with "unknown command " followed by the name.
boost::asio::awaitable<Json> run_command(const CommandTable& table, app_state::AppState& state,
                                         std::string cmd, Json args);

// Command groups.
void register_account_store_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_project_commands(CommandTable& table);
void register_git_and_origin_commands(CommandTable& table);
void register_server_commands(CommandTable& table);
void register_thumbnail_commands(CommandTable& table);
void register_page_commands(CommandTable& table);
void register_pages_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);
void register_app_paths_commands(CommandTable& table);
void register_voice_commands(CommandTable& table);
void register_kit_commands(CommandTable& table);
void register_share_commands(CommandTable& table);
void register_handoff_commands(CommandTable& table);

}  // namespace morvane::commands
