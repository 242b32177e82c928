// The command table. Each command group (one file of thin handlers per group) adds its handlers
// through a register_*_commands function listed in table.cpp.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::app_state {
struct AppState;
}

namespace morvane::commands {

using Handler = std::function<boost::asio::awaitable<Json>(app_state::AppState&, const Json& args)>;

struct CommandTable {
  std::vector<std::pair<std::string, Handler>> entries;
  void add(std::string name, Handler handler) {
    entries.emplace_back(std::move(name), std::move(handler));
  }
};

// Command groups.
void register_account_store_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_project_commands(CommandTable& table);
void register_git_and_origin_commands(CommandTable& table);
void register_server_commands(CommandTable& table);
void register_thumbnail_commands(CommandTable& table);
void register_page_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);
void register_app_paths_commands(CommandTable& table);

}  // namespace morvane::commands
