// Commands over the settings, usage and session stores.
#include "account/stores.hpp"
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/json.hpp"

namespace morvane::commands {

// These handlers contain no co_await, so once started they run to their end without suspending,
// store access included.
void register_account_store_commands(CommandTable& table) {
  table.add("settings", [](app_state::AppState& state, const Json&) -> boost::asio::awaitable<Json> {
    co_return account::read_settings(*state.stores);
  });
  table.add("set_setting", [](app_state::AppState& state, const Json& args) -> boost::asio::awaitable<Json> {
    std::string key = arg_text(args, "key");
    // A missing value reads as null and is still handed to put_setting; only a missing or non-text
    // key is refused.
    Json value = arg_value(args, "value");
    account::put_setting(*state.stores, key, value);
    // Reading back after the write answers the whole settings, not just the changed key.
    co_return account::read_settings(*state.stores);
  });
  table.add("usage", [](app_state::AppState& state, const Json&) -> boost::asio::awaitable<Json> {
    co_return account::read_usage(*state.stores);
  });
  table.add("session_info", [](app_state::AppState& state, const Json&) -> boost::asio::awaitable<Json> {
    co_return account::read_session(*state.stores);
  });
}

}  // namespace morvane::commands
