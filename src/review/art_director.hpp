// The art director: a separate, short run of the agent program that judges full-page screenshots
// of the pages a turn changed against the client's brief and the direction the designer was
// given, and answers with a score, a verdict, the idea it sees and a ranked list of changes.
//
// One run is one child process (core::ChildProcess) of its own, never the project's agent: no
// tools, an empty MCP configuration, no setting sources, no slash commands, no session kept. One
// message line goes in on its standard input; only the first result event of its output is read.
// The process never outlives the run: it is killed when the time limit strikes, when the task
// running the review is dropped, and (with the agents) when the program ends.
//
// Errors (morvane::Error), by step: "couldn't start the Claude CLI" (the system's error as cause);
// the system's error when the message can't be written or the wait fails; "the review took too
// long"; "the review returned nothing" (no result event); "the review wasn't in the expected
// form" (no usable JSON object in the answer). The cost is added to the project's totals as soon
// as a result event arrived, also when its answer then can't be used.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_table.hpp"
#include "core/json_fwd.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::review {

struct Critique {
  std::string idea;                // the one idea the art director sees or asks for
  std::vector<std::string> notes;  // at most five, ranked by impact
  std::uint64_t score = 0;         // 0 to 10
  bool ship = false;               // verdict "ship" with a score of 8 or more
};

// A page path relative to the project folder and a JPEG of the whole page.
using Screenshot = std::pair<std::string, std::string>;

// How long the art director may take, from the moment its message was written.
inline constexpr std::chrono::seconds kReviewTimeLimit{240};

// The art director's system prompt (34 lines of plain ASCII, each ending in CR LF).
extern const std::string_view kArtDirectorSystemPrompt;

// Reads the art director's answer: the text from its first "{" through its last "}" as one JSON
// object. Nothing when that does not parse (prose inside, two objects, no braces).
std::optional<Critique> parse_critique(std::string_view answer);

// The arguments after the program's path, for the project's model or the `defaultModel` setting
// (none: no model arguments).
std::vector<std::string> reviewer_arguments(const std::optional<std::string>& model);

// "# Brief\n\n{brief}\n\n# Direction given to the designer\n{direction}\n\n# Pages\n\n..."
std::string review_request_text(std::string_view brief, std::string_view direction);

// The one compact JSON line (with its line feed) that goes to the art director's standard input:
// the request text, then per screenshot its "Page: {path}" text and its base64 JPEG.
std::string review_request_line(std::string_view request_text,
                                const std::vector<Screenshot>& screenshots);

// Tokens of a result event: the four usage counters that are non-negative JSON integers.
std::uint64_t result_tokens(const Json& result_event);
// The cost of a result event: `total_cost_usd` as a number, 0 otherwise.
double result_cost(const Json& result_event);

// The review run. `services` reaches the project list (brief and direction), the settings
// (`defaultModel`), the chats folder (cost) and the agent table (the process is listed there so
// the program's end stops it too). The cost is not added once `ticket`'s project was removed.
// Throws the errors listed above.
boost::asio::awaitable<Critique> art_director_review(
    agent::AgentServices services, projects::Project project, std::vector<Screenshot> screenshots,
    std::chrono::milliseconds time_limit = kReviewTimeLimit, agent::TurnTicket ticket = {});

// ---- brief and direction ----

// The brief from the user's own messages in the project's chat log (automatic messages left
// out): "(no brief)", the one text, or "Original brief: {first}\n\nLatest request: {last}".
std::string review_brief(const agent::AgentServices& services, const std::string& project_id);

// The direction: the design-system sentence when the project follows one that still exists, the
// project's art direction when it has no linked code, else the codebase sentence.
std::string review_direction(const agent::AgentServices& services, const projects::Project& project);

// The brief from chat records (the part of review_brief after reading the log).
std::string brief_from_records(const std::vector<Json>& records);

}  // namespace morvane::review
