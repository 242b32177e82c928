// Starting a project's chat afresh: the agent summarises the conversation in one extra run, the
// agent is stopped and the session forgotten, and the summary waits in "<id>.summary.md" for the
// next agent start, which sends it ahead of the user's text.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::projects {
class ProjectRegistry;
struct Project;
}  // namespace morvane::projects

namespace morvane::agent {

struct AgentServices;

// The summary run ends after this long; the new chat then goes ahead without a summary.
inline constexpr std::chrono::seconds kSummaryTimeLimit{180};

std::optional<std::filesystem::path> chat_summary_path(const projects::ProjectRegistry& registry,
                                                       const std::string& project_id);
// The stored summary, or nothing. It stays stored until forget_chat_summary: a message that
// carries it may still be stopped before it is written, and the summary then waits for the next.
std::optional<std::string> read_chat_summary(const projects::ProjectRegistry& registry,
                                             const std::string& project_id);
// Deletes the stored summary (it went to the agent with a message).
void forget_chat_summary(const projects::ProjectRegistry& registry, const std::string& project_id);

// The new chat; answers the summary (empty when none was made). Throws Error "wait for Claude to
// finish first" while the agent works, "couldn't start claude" when the summary run cannot start.
boost::asio::awaitable<std::string> start_new_chat(
    AgentServices state, projects::Project project,
    std::chrono::milliseconds time_limit = kSummaryTimeLimit);

// Applies an accepted review: the fix message goes to the agent as an automatic turn. Throws
// Error "not a review" for a message without the automatic prefix, or the send's error.
boost::asio::awaitable<void> apply_auto_check(AgentServices state, std::string project_id,
                                              std::string message);

}  // namespace morvane::agent
