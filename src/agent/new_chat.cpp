/*
 * Two coroutines change a project's conversation outside an ordinary user message. Starting a new
 * chat runs in a fixed order: refuse while the agent is busy, summarise through a separate
 * blocking run, take a hold on the project, stop the agent, clear the session, then update the
 * stored files and announce the result. The order matters because the summary needs the session id
 * that the later steps drop. Applying a review raises the project's automatic-turn count, sends
 * the message and records it once it was written. Both report to the chat through
 * publish_chat_record.
 */
#include "agent/new_chat.hpp"

#include "agent/accounting.hpp"
#include "agent/agent_table.hpp"
#include "agent/output_reader.hpp"
#include "account/program_location.hpp"
#include "core/event_bus.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "projects/chat_log.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSummaryPrompt =
    "We're about to continue this project in a fresh chat. Write a summary for your future self, "
    "in under 400 words: what the project is and who it's for, the design direction and the "
    "decisions made (type, palette, layout, components), the files and what each holds, what the "
    "user asked for and liked or rejected, and what's still open. Plain prose and short lists, no "
    "preamble.";

// The summary run's answer: the trimmed `result` text of its JSON output, or empty.
std::string summary_from_output(const std::string& out) {
  // Output that is not JSON, is not an object or has no text `result` ends as an empty string,
  // which start_new_chat treats as no summary. For example, {"result":" Blog, serif type \n"}
  // gives "Blog, serif type".
  auto v = json::parse(out);
  if (!v || !v->is_object()) return {};
  auto text = json::text_member(*v, "result");
  return text ? text::trim_white_space(*text) : std::string();
}

// The caller must have checked that session_id is set, since it is dereferenced here without a
// test. The project is taken by value so that it outlives the suspension.
asio::awaitable<std::string> run_summary(projects::Project project,
                                         std::chrono::milliseconds limit) {
  const account::AgentLookup& lookup = account::resolve_agent_executable();
  core::ChildOptions opt;
  opt.argv = {lookup.program.native(), "-p", std::string(kSummaryPrompt), "--resume",
              *project.session_id, "--output-format", "json", "--max-turns", "1"};
  opt.cwd = project.path;
  opt.env_set = {{"PATH", lookup.child_path}};
  opt.die_with_parent = true;
  struct Outcome {
    bool started = false;
    std::string out;    // standard output of the run
    std::string error;  // why it could not start
  };
  // run_capture blocks until the run ends or the limit passes, so it goes to the blocking pool.
  // Its exception is turned into an Outcome, which keeps a failed start apart from a run that
  // started and gave nothing.
  auto work = [opt = std::move(opt), limit]() -> Outcome {
    Outcome o;
    try {
      core::CaptureResult r = core::run_capture(opt, std::nullopt, limit);
      o.started = true;
      if (!r.timed_out) o.out = std::move(r.out);  // a cut-off run leaves no summary
    } catch (const std::exception& e) {
      o.error = error_text(e);
    }
    return o;
  };
  auto op = core::run_blocking(std::move(work));
  Outcome outcome = co_await std::move(op);
  // A timed-out run has started set and out empty, so it passes this test and yields an empty
  // summary instead of an error.
  if (!outcome.started) throw Error("couldn't start claude", {outcome.error});
  co_return summary_from_output(outcome.out);
}

}  // namespace

std::optional<std::filesystem::path> chat_summary_path(const projects::ProjectRegistry& registry,
                                                       const std::string& project_id) {
  return chat_file(registry.chats_folder, project_id, ".summary.md");
}

namespace {

// Removes a chat file beneath the chats folder's handle: a link there goes itself, never what it
// points to. A missing chats folder has nothing to remove.
void remove_chat_file(const std::filesystem::path& file, const std::string& what) {
  if (!files::entry_exists(file.parent_path())) return;
  try {
    files::UserFolder::open(file.parent_path()).remove(file.filename().string());
  } catch (const Error& e) {
    // A failed removal is reported and not thrown, so the new chat still goes ahead.
    report_error("couldn't forget " + what, error_text(e));
  }
}

}  // namespace

std::optional<std::string> read_chat_summary(const projects::ProjectRegistry& registry,
                                             const std::string& project_id) {
  auto path = chat_summary_path(registry, project_id);
  if (!path) return std::nullopt;
  auto text = files::read_kept_record(*path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

void forget_chat_summary(const projects::ProjectRegistry& registry, const std::string& project_id) {
  if (auto path = chat_summary_path(registry, project_id)) remove_chat_file(*path, "the chat summary");
}

asio::awaitable<std::string> start_new_chat(AgentServices state, projects::Project project,
                                            std::chrono::milliseconds time_limit) {
  auto busy_op = agent_is_busy(state, project.id);
  if (co_await std::move(busy_op)) throw Error("wait for Claude to finish first");
  auto& registry = state.project_list();

  std::string summary;
  // A project without a session has no conversation to resume, so the summary stays empty and no
  // run is made.
  if (project.session_id) {
    auto op = run_summary(project, time_limit);
    summary = co_await std::move(op);
  }
  // The summary run takes a while: a project removed meanwhile gets nothing written for it.
  auto holding = hold_project_work(state, project.id);
  std::shared_ptr<void> hold = co_await std::move(holding);
  if (!hold) throw Error("unknown project");
  // The agent goes first: while it still owns its output, an init line from it would store a
  // session id again after the clearing.
  auto stop = stop_agent(state, project.id);
  co_await std::move(stop);
  projects::clear_project_session(registry, project.id);

  if (auto path = chat_summary_path(registry, project.id)) {
    if (!summary.empty()) {
      files::UserFolder::open(path->parent_path()).write(path->filename().string(), summary);
    } else {
      // Without a new summary an older one must go too, or the next message would carry the
      // summary of an earlier chat.
      remove_chat_file(*path, "the chat summary");
    }
  }
  if (auto context = chat_file(registry.chats_folder, project.id, ".context")) {
    remove_chat_file(*context, "the chat's context");
  }
  Json record = Json::object();
  record["type"] = "morvane_new_chat";
  record["summary"] = summary;
  publish_chat_record(&registry, project.id, record);
  events::publish_project_event("context-size", project.id, "tokens", Json(0));
  co_return summary;
}

asio::awaitable<void> apply_auto_check(AgentServices state, std::string project_id,
                                       std::string message) {
  // Length is tested as well as the prefix: 16 bytes or fewer are refused whatever they say.
  if (message.size() <= 16 || !is_automatic_text(message)) throw Error("not a review");
  if (!state.agents) throw Error("the agent table is not set up");
  AgentTable& table = *state.agents;
  {
    // Read and raise in one section: two reviews applied at once must not both see 0.
    auto guard = co_await table.auto_turns_mu.lock();
    // The lookup creates a missing entry as 0, which becomes 1; a count already at 2 stays 2. The
    // lock ends with this block, so it is not held while the message waits to be sent.
    std::uint32_t& count = table.auto_turns[project_id];
    if (count == 0) count = 1;
  }
  auto send = send_message_since(state, project_id, message, std::nullopt);
  const bool written = co_await std::move(send);
  // A stop that came while the message waited for its turn: nothing was sent, nothing is said.
  if (!written) co_return;

  Json record = Json::object();
  record["type"] = "morvane_review_applied";
  // With no registry the record is still published as an event, just not appended to the chat log.
  publish_chat_record(state.projects.get(), project_id, record);
  events::publish_project_event("turn-started", project_id, "automatic", Json(true));
}

}  // namespace morvane::agent
