#include <unordered_map>

#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::commands {

namespace {

struct Built {
  CommandTable table;
  std::unordered_map<std::string, const Handler*> by_name;
};

const Built& built() {
  static const Built* b = [] {
    auto* out = new Built();
    register_account_store_commands(out->table);
    register_account_commands(out->table);
    register_project_commands(out->table);
    register_git_and_origin_commands(out->table);
    register_server_commands(out->table);
    register_thumbnail_commands(out->table);
    register_page_commands(out->table);
    register_agent_commands(out->table);
    register_app_paths_commands(out->table);
    for (auto& [name, handler] : out->table.entries) out->by_name.emplace(name, &handler);
    return out;
  }();
  return *b;
}

}  // namespace

boost::asio::awaitable<Json> dispatch(app_state::AppState& state, std::string cmd, Json args) {
  const auto& b = built();
  // Every command name is 5 to 22 characters long; others match nothing without a look-up.
  auto it = b.by_name.end();
  if (cmd.size() >= 5 && cmd.size() <= 22) it = b.by_name.find(cmd);
  if (it == b.by_name.end()) throw Error("unknown command " + cmd);
  co_return co_await (*it->second)(state, args);
}

std::vector<std::string> command_names() {
  std::vector<std::string> out;
  for (const auto& e : built().table.entries) out.push_back(e.first);
  return out;
}

}  // namespace morvane::commands
