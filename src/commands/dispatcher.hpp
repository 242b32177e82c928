// The command dispatcher: the one entry through which the interface (window or web bridge)
// reaches every command by name.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::app_state {
struct AppState;
}

namespace morvane::commands {

// Runs the named command with its argument value. Throws Error; an unknown name fails with
// "unknown command " followed by the name.
boost::asio::awaitable<Json> dispatch(app_state::AppState& state, std::string cmd, Json args);

// The names the dispatcher knows, in table order.
std::vector<std::string> command_names();

}  // namespace morvane::commands
