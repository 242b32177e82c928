// Syncing a shared project: the body of the `sync_project` command and of the automatic sync after
// each agent turn, the single-flight guard per project, and the note that tells the agent which
// files its teammates changed since its last turn.
//
// A sync runs only for a shared project whose agent is not in a turn and that no other sync is
// running for; it takes the GitHub token, runs the pull (share/engine.hpp) on the blocking pool,
// remembers the pulled paths for the agent's next message and publishes `project-synced`
// {projectId, pulled, conflicts} when something was pulled or pushed. The automatic sync publishes
// `project-sync-failed` {projectId, error} on failure (the outermost message only).
// Errors: "unknown project", "connect GitHub to sync this shared project", the pull's.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "agent/after_turn.hpp"
#include "agent/agent_table.hpp"
#include "share/engine.hpp"

namespace morvane::share {

// Nothing when the project is not shared, its agent is busy, a sync of it is running, or its
// removal began. The pull holds the project's work (with `ticket`, the hold of the turn it
// follows): a removal's answer waits for it.
boost::asio::awaitable<std::optional<Synced>> sync_shared_project(
    agent::AgentServices services, std::string project_id,
    std::optional<agent::TurnTicket> ticket = std::nullopt);

// The automatic sync; fails towards no one (its failure is the event).
boost::asio::awaitable<void> auto_sync(agent::AgentServices services, std::string project_id,
                                       std::optional<agent::TurnTicket> ticket = std::nullopt);

// "(Teammates changed these files ...: a, b.)" for the paths pulled since the last note, which it
// takes; nothing when there are none.
std::optional<std::string> teammate_changes_note(const std::string& project_id);

// The after-turn hook that starts the automatic sync of a shared project (registered below).
agent::AfterTurnHook sync_after_turn(agent::AgentServices services);

// Registers the after-turn sync of shared projects and the teammates' note (at start-up).
void register_sync_after_turn(agent::AgentServices services);

}  // namespace morvane::share
