// The agent program's own account: sign-in (one flow at a time, in the sign-in slot), status,
// sign-out, its self-update and the usage probe.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/child_process.hpp"
#include "core/json_fwd.hpp"

namespace morvane::account {

// Stops every running agent (the agent runner's stop_all_agents).
using StopAgents = std::function<boost::asio::awaitable<void>()>;

// The agent command: the looked-up executable with the given arguments and the agent PATH.
core::ChildOptions claude_command(std::vector<std::string> args);

// At most one running sign-in of the agent program, behind an asynchronous lock.
class SignInSlot {
 public:
  struct Running {
    core::ChildProcess process;
    std::uint64_t id = 0;  // tells a reader whether the running sign-in is still its own
  };
  core::AsyncMutex mu;
  std::optional<Running> current;
  std::uint64_t next_id = 0;
};

// Starts "auth login --claudeai" (or "--console"), replacing a running sign-in. Publishes
// `auth-progress` for every chunk of output and `auth-finished` at the end.
boost::asio::awaitable<void> auth_login(std::shared_ptr<SignInSlot> slot, bool console,
                                        StopAgents stop_agents);
// Writes the trimmed code and a line feed to the running sign-in.
boost::asio::awaitable<void> auth_submit_code(std::shared_ptr<SignInSlot> slot, std::string code);
// Kills the running sign-in, if any.
boost::asio::awaitable<void> auth_cancel(std::shared_ptr<SignInSlot> slot);
// The agent program's "auth status --json" answer (never fails).
boost::asio::awaitable<Json> auth_status();
// Stops the agents, then runs "auth logout" to its end.
boost::asio::awaitable<void> auth_logout(StopAgents stop_agents);
// Runs "update" and answers its trimmed standard output.
boost::asio::awaitable<std::string> claude_update();

// Hands a rate-limit event to the usage store; answers the event to publish, if any.
using ObserveStreamEvent =
    std::function<std::optional<std::pair<std::string, Json>>(const Json& event)>;

// One short tool-less run of the agent program in <data_dir>/probe whose rate-limit reports go
// to `observe` (and are published). Ends the run after `limit`.
boost::asio::awaitable<void> run_usage_probe(std::filesystem::path data_dir, ObserveStreamEvent observe,
                                             std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace morvane::account
