// The work that other areas do around an agent turn. Each area registers its part at start-up
// (before the first agent starts): an after-turn hook, which the output reader runs when a turn
// of a listed project ends, and a message note, which is put before a message sent to the agent.
// A hook only starts its work (the reader never waits for it) and fails towards no one.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_table.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::agent {

// What a hook learns about the turn that ended.
struct AfterTurn {
  const projects::Project& project;   // the project as it is after the turn
  // The turn's commit, its full 40-digit id; nothing when it committed nothing.
  std::optional<std::string> commit;
  std::filesystem::path data_dir;     // the application data folder
  bool failed = false;                // the turn's result was an error
  // Background tasks of the agent still running: their work is finished, and checked, by a
  // later turn.
  std::size_t background_tasks = 0;
  // The turn's place in its project's life: a hook's later writes take `ticket.hold_write()`
  // (none after a removal) and what it sends to the agent honours the stops since the turn ended.
  TurnTicket ticket = {};
};

using AfterTurnHook = std::function<void(const AfterTurn& turn)>;
// Takes (and empties) a note for the next message to the project's agent, or nothing.
using MessageNote = std::function<std::optional<std::string>(const std::string& project_id)>;

void register_after_turn_hook(std::string name, AfterTurnHook hook);
void register_message_note(std::string name, MessageNote note);

// The registered hooks' names, in the order they run.
std::vector<std::string> after_turn_hook_names();

// Runs every hook in registration order. A hook that throws is reported on standard error with
// its name; the others still run.
void run_after_turn_hooks(const AfterTurn& turn);

// ---- the program's own messages to the agent ----
//
// The automatic check reaches the runner only through these two calls. The count of automatic
// rounds (per project, since the user's own last message, which clears it) is read and raised
// under its own lock, never together with the lock of the running agents.

// The project's automatic rounds since the user's last own message (0 when none).
boost::asio::awaitable<std::uint32_t> automatic_rounds(AgentServices services,
                                                       std::string project_id);

// Sends one message of the program's own as the agent's next turn: adds 1 to the project's
// automatic rounds, sends the text as any message is sent (starting the agent when none runs)
// and, once it was written, publishes `turn-started` {projectId, automatic: true}. With `since`
// (the project's count of stops at the turn the message answers), a stop, new chat or removal
// that came after it ends the message unwritten and unannounced. Throws Error "not an automatic
// message" for a text without the automatic prefix (nothing changes), or the send's own error
// (the raised count stays).
boost::asio::awaitable<void> send_automatic_message(AgentServices services, std::string project_id,
                                                    std::string text,
                                                    std::optional<std::uint64_t> since = std::nullopt);

// The notes of every provider that has one, in registration order, separated by a blank line;
// nothing when none has a note.
std::optional<std::string> take_message_notes(const std::string& project_id);

}  // namespace morvane::agent
