// What each turn cost, the running cost totals of a project ("<id>.cost.json") and the size of
// the agent's current context ("<id>.context"), all kept in the chats folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"

namespace morvane::account {
class AccountStores;
}

namespace morvane::agent {

struct ReaderContext;

struct UsagePair {
  double five_hour = 0;
  double weekly = 0;
};

struct UsageSnapshot {
  bool valid = false;
  UsagePair usage;
};

// The five-hour and weekly utilisation of a usage document (0 where a number is missing).
UsagePair usage_utilization(const Json& usage);
// The utilisation at the start of a turn; invalid when the usage document is older than 599 s.
UsageSnapshot take_usage_snapshot(const account::AccountStores& stores, std::uint64_t now);

// The cost of the turn that a result line ends. The agent's `total_cost_usd` is the session's
// running total (it goes on across a resumed session), so the turn's own cost is the sum of
// `model_usage_since_last_result[*].costUSD` when the line has it, else the growth of the total
// since the last result seen for the session. That last total is also kept in `last_total_file`
// when one is given ("<id>.session.json" in the chats folder), so a session resumed after a
// restart does not count what it cost before the restart again.
double turn_cost(const std::string& project_id, const Json& result,
                 const std::optional<std::filesystem::path>& last_total_file = std::nullopt);

// Accounts one output line: usage snapshots, and for a result line the cost record (chat log,
// `claude-event`), the totals file (`project-cost`); for a main-agent assistant line the context
// size (`context-size`).
void account_stream_event(const ReaderContext& ctx, const Json& line);

// Adds the cost of a run that has no chat of its own to the project's totals.
void add_project_cost(const std::filesystem::path& chats_folder, const std::string& project_id,
                      double cost, std::uint64_t tokens);

// Adds one turn's record to a totals object (missing or non-object: a new object).
Json add_turn_to_totals(Json totals, const Json& cost_record);

// The totals answered by `project_cost`: the stored value, or all five keys at 0.
Json read_cost_totals(const std::filesystem::path& chats_folder, const std::string& project_id);
// The stored context size, or 0.
std::uint64_t read_context_size(const std::filesystem::path& chats_folder,
                                const std::string& project_id);

// "<chats>/<id><suffix>", or nothing for an id that is not a plain file name.
std::optional<std::filesystem::path> chat_file(const std::filesystem::path& chats_folder,
                                               const std::string& project_id,
                                               std::string_view suffix);

}  // namespace morvane::agent
