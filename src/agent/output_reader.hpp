// The two reader tasks of a running agent: its standard output (one JSON event per line, where
// everything the agent says enters the program and where a turn ends) and its standard error.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "agent/agent_table.hpp"
#include "core/json_fwd.hpp"

namespace morvane::account {
class AccountStores;
}
namespace morvane::projects {
class ProjectRegistry;
}

namespace morvane::agent {

class AgentTable;

// What a reader keeps: the agent services (it outlives the command that started it) and the
// project it reads for.
struct ReaderContext : AgentServices {
  std::string project_id;
};

ReaderContext reader_context(const AgentServices& state, const std::string& project_id);

// Reads the agent's events until its output ends, then retires its entry (when it still has this
// generation) and publishes `claude-exit`. Lines read once the table let the generation go are
// dropped.
boost::asio::awaitable<void> agent_stdout_reader(ReaderContext ctx, core::ChildProcess child,
                                                 std::uint64_t generation);
// Echoes every line of standard error to ours and publishes it as `claude-stderr`, while the table
// owns the generation.
boost::asio::awaitable<void> agent_stderr_reader(ReaderContext ctx, core::ChildProcess child,
                                                 std::uint64_t generation);

// Handles one line of the agent's output (everything but the end of the stream). Exposed so
// benchmarks can measure it.
boost::asio::awaitable<void> handle_output_line(const ReaderContext& ctx, std::uint64_t generation,
                                                std::string line);

// One of the program's own chat records (a turn's cost, a new chat, an applied review): appended to
// the project's chat log when there is a project list, and published like the agent's lines as
// `claude-event` {projectId, event}.
void publish_chat_record(const projects::ProjectRegistry* registry, const std::string& project_id,
                         const Json& record);

// The commit message of a turn from the text that started it.
std::string turn_commit_message(std::string_view last_text);

// The session id a stale-session answer names: the agent has no conversation for the id it was
// asked to resume. From a result line (its start-up failure) or an error line.
std::optional<std::string> stale_session_in_result(const Json& result);
std::optional<std::string> stale_session_in_text(std::string_view line);

}  // namespace morvane::agent
