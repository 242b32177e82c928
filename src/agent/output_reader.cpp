#include "agent/output_reader.hpp"

#include <cstdio>

#include "account/stores.hpp"
#include "agent/accounting.hpp"
#include "agent/after_turn.hpp"
#include "agent/agent_table.hpp"
#include "core/event_bus.hpp"
#include "context/git.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "projects/chat_log.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoConversation = "No conversation found with session ID: ";
constexpr std::string_view kAnswersPrefix = "Answers to your questions:";

// The agent could not resume the stored session: forget it, so the next message starts afresh
// instead of failing the same way for ever. Only the session that was asked for is cleared.
void forget_stale_session(const ReaderContext& ctx, const std::string& session_id) {
  if (!ctx.projects) return;
  try {
    ctx.projects->update_project(ctx.project_id, [&](projects::Project& p) {
      if (p.session_id && (session_id.empty() || *p.session_id == session_id)) p.session_id.reset();
    });
  } catch (...) {
  }
}

// The first line of the label, cut to 72 characters.
std::string first_line_cut(std::string_view label) {
  size_t nl = label.find('\n');
  std::string_view line = label.substr(0, nl);
  if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t chars = 0;
  size_t i = 0;
  while (i < line.size() && chars < 72) {
    ++i;
    while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(line.substr(0, i));
}

// Under the running lock: the record of this reader's own agent, or null.
RunningAgent* own_record(AgentTable& table, const std::string& id, std::uint64_t generation) {
  auto it = table.running.find(id);
  if (it == table.running.end() || it->second.generation != generation) return nullptr;
  return &it->second;
}

// A line that opens a turn while none is open: the agent began one by itself (after its
// background work ended). It counts as busy until its result.
asio::awaitable<void> note_turn_start(const ReaderContext& ctx, std::uint64_t generation) {
  bool began_alone = false;
  {
    auto guard = co_await ctx.agents->running_mu.lock();
    if (RunningAgent* r = own_record(*ctx.agents, ctx.project_id, generation)) {
      if (!r->busy) {
        r->busy = true;
        began_alone = true;
      }
    }
  }
  if (began_alone) events::publish_project_event("turn-started", ctx.project_id, "automatic", true);
}

asio::awaitable<void> note_background_tasks(const ReaderContext& ctx, std::uint64_t generation,
                                            std::size_t count) {
  auto guard = co_await ctx.agents->running_mu.lock();
  if (RunningAgent* r = own_record(*ctx.agents, ctx.project_id, generation)) {
    r->background_tasks = count;
  }
}

// What committing the turn gave: the new commit's full id, nothing when there was nothing to
// commit, or the failure's text.
struct TurnCommit {
  std::optional<std::string> id;
  std::optional<std::string> error;
};

asio::awaitable<TurnCommit> commit_folder(const ReaderContext& ctx, std::filesystem::path folder,
                                          std::string message) {
  auto work = [folder = std::move(folder), message = std::move(message), agents = ctx.agents,
               id = ctx.project_id] {
    if (agents && agents->commit_hook) agents->commit_hook(id);
    return context::commit_project_full(folder, message);
  };
  TurnCommit out;
  try {
    auto op = core::run_blocking(std::move(work));
    out.id = co_await std::move(op);
  } catch (...) {
    out.error = error_text(std::current_exception());
  }
  co_return out;
}

asio::awaitable<void> finish_turn(const ReaderContext& ctx, std::uint64_t generation,
                                  const Json& result) {
  // The after-turn work is the lifecycle's: none for an agent let go before its turn ended, and a
  // removal waits for the commit and the start of the hooks.
  auto begin = begin_after_turn(ctx, ctx.project_id, generation);
  std::optional<TurnTicket> ticket = co_await std::move(begin);
  if (!ticket) co_return;
  std::string last_text;
  std::size_t background = 0;
  // Messages that arrived during the turn are the agent's next turns: it stays busy for them.
  auto queued = result.find("queued_turn_count");
  bool more_queued = queued != result.end() && queued->is_number_unsigned() && queued->get<std::uint64_t>() > 0;
  {
    auto guard = co_await ctx.agents->running_mu.lock();
    if (RunningAgent* r = own_record(*ctx.agents, ctx.project_id, generation)) {
      r->busy = more_queued;
      last_text = std::exchange(r->last_text, std::string());
      background = r->background_tasks;
    }
  }
  std::optional<projects::Project> project;
  if (ctx.projects) project = ctx.projects->find_project(ctx.project_id);
  std::optional<std::string> commit;
  std::optional<std::string> commit_error;
  if (project && project->kind != projects::Kind::folder) {
    auto op = commit_folder(ctx, project->path, turn_commit_message(last_text));
    TurnCommit done = co_await std::move(op);
    commit = std::move(done.id);
    commit_error = std::move(done.error);
  }
  if (ctx.projects) {
    try {
      ctx.projects->touch_project(ctx.project_id);
    } catch (...) {
    }
  }
  // A failed commit is not "nothing to commit": the event carries its text beside the null commit,
  // and it is reported.
  Json finished = events::project_payload(ctx.project_id);
  finished["commit"] = commit ? Json(context::oid_text(*commit)) : Json();
  if (commit_error) {
    report_error("couldn't commit the turn of project " + ctx.project_id, *commit_error);
    finished["commitError"] = "couldn't save this version: " + *commit_error;
    // The user sees it in the chat too: the turn's work is on disk but not in the history.
    publish_chat_record(ctx.projects.get(), ctx.project_id,
                        Json{{"type", "morvane_meta"}, {"text", finished["commitError"]}});
  }
  events::publish_event("turn-finished", finished);

  // A project being removed starts no after-turn work (a thumbnail, a sync into its folder).
  if (ticket->marks && ticket->marks->removed()) co_return;
  if (ctx.projects) project = ctx.projects->find_project(ctx.project_id);
  if (!project) co_return;
  auto is_error = result.find("is_error");
  bool failed = is_error != result.end() && is_error->is_boolean() && is_error->get<bool>();
  // The hooks see the ticket, so their later steps can tell a stop or removal that came since.
  TurnTicket after = *ticket;
  after.hold.reset();
  run_after_turn_hooks({*project, std::move(commit), ctx.data_dir, failed, background, std::move(after)});
}

}  // namespace

ReaderContext reader_context(const AgentServices& state, const std::string& project_id) {
  ReaderContext ctx;
  static_cast<AgentServices&>(ctx) = state;
  ctx.project_id = project_id;
  return ctx;
}

std::string turn_commit_message(std::string_view last_text) {
  std::string_view label = last_text;
  if (last_text.size() >= kAnswersPrefix.size() && last_text.starts_with(kAnswersPrefix)) {
    label = "Build from answers to refinement questions";
  } else if (last_text.size() >= kAutomaticPrefix.size() && last_text.starts_with(kAutomaticPrefix)) {
    label = "Fix issues from the automatic check";
  }
  std::string message = first_line_cut(label);
  if (message.empty()) message = "Claude turn";
  return message;
}

std::optional<std::string> stale_session_in_text(std::string_view line) {
  size_t at = line.find(kNoConversation);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kNoConversation.size());
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\r' && rest[end] != '\n' &&
         rest[end] != '"')
    ++end;
  return std::string(rest.substr(0, end));
}

std::optional<std::string> stale_session_in_result(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto errors = result.find("errors");
  if (errors != result.end() && errors->is_array()) {
    for (const auto& e : *errors) {
      if (!e.is_string()) continue;
      if (auto id = stale_session_in_text(e.get_ref<const std::string&>())) return id;
    }
  }
  if (json::text_member(result, "startup_failure_reason") == "resume_target_not_found") {
    return json::text_member(result, "session_id").value_or("");
  }
  return std::nullopt;
}

void publish_chat_record(const projects::ProjectRegistry* registry, const std::string& project_id,
                         const Json& record) {
  if (registry) projects::append_chat_log(*registry, project_id, record);
  Json p = events::project_payload(project_id);
  p["event"] = record;
  events::publish_event("claude-event", p);
}

asio::awaitable<void> handle_output_line(const ReaderContext& ctx, std::uint64_t generation,
                                         std::string line) {
  // A stopped agent's last words (an aborted message, the result of the cut-off turn) would
  // replace what the chat showed when the user stopped it, or mix into the next turn; an agent
  // dropped for a broken pipe would answer the message a second time.
  if (ctx.agents && !ctx.agents->owns(generation)) co_return;
  auto parsed = json::parse(line);
  if (!parsed) co_return;
  Json& event = *parsed;
  auto type = event.is_object() ? json::text_member(event, "type") : std::nullopt;

  if (type == "system") {
    auto subtype = json::text_member(event, "subtype");
    if (subtype == "init") {
      if (auto session = json::text_member(event, "session_id"); session && ctx.projects) {
        try {
          projects::set_project_session(*ctx.projects, ctx.project_id, *session);
        } catch (...) {
        }
      }
      auto op = note_turn_start(ctx, generation);
      co_await std::move(op);
    } else if (subtype == "background_tasks_changed") {
      auto tasks = event.find("tasks");
      std::size_t count = tasks != event.end() && tasks->is_array() ? tasks->size() : 0;
      auto op = note_background_tasks(ctx, generation, count);
      co_await std::move(op);
    }
  }
  if ((type == "assistant" || type == "result") && ctx.projects) {
    projects::append_chat_log(*ctx.projects, ctx.project_id, event);
  }
  if (ctx.stores) {
    if (auto out = account::observe_stream_event(*ctx.stores, event)) {
      events::publish_event(out->first, out->second);
    }
  }
  account_stream_event(ctx, event);
  {
    Json p = events::project_payload(ctx.project_id);
    p["event"] = std::move(event);
    events::publish_event("claude-event", p);
    event = std::move(p["event"]);
  }
  if (type == "result") {
    if (auto stale = stale_session_in_result(event)) forget_stale_session(ctx, *stale);
    auto op = finish_turn(ctx, generation, event);
    co_await std::move(op);
  }
}

asio::awaitable<void> agent_stdout_reader(ReaderContext ctx, core::ChildProcess child,
                                          std::uint64_t generation) {
  for (;;) {
    std::optional<std::string> line;
    try {
      auto op = child.read_stdout_line();
      line = co_await std::move(op);
    } catch (...) {
      line.reset();
    }
    if (!line || !text::is_valid_utf8(*line)) break;
    try {
      auto op = handle_output_line(ctx, generation, std::move(*line));
      co_await std::move(op);
    } catch (...) {
      // One line's failure never ends the reader.
    }
  }
  {
    auto guard = co_await ctx.agents->running_mu.lock();
    auto it = ctx.agents->running.find(ctx.project_id);
    // Only an agent that ended by itself is announced here: a stop already said so when it took
    // the agent away, and a newer agent of the project may be in a turn by now.
    if (it != ctx.agents->running.end() && it->second.generation == generation) {
      let_go_agent(*ctx.agents, it);
      events::publish_event("claude-exit", events::project_payload(ctx.project_id));
    }
  }
  // Whatever is left of the process group (a tool server, a command it ran) ends with it, with
  // the same grace as a stop: a tool server still closing its browser gets to finish. Once the
  // whole group is gone, what a killed member left is swept up.
  core::terminate_group(child, kAgentStopGrace, ctx.agents->after_group_end);
  ctx.agents->note_ended(child.pid());
}

asio::awaitable<void> agent_stderr_reader(ReaderContext ctx, core::ChildProcess child,
                                          std::uint64_t generation) {
  for (;;) {
    std::optional<std::string> line;
    try {
      auto op = child.read_stderr_line();
      line = co_await std::move(op);
    } catch (...) {
      line.reset();
    }
    if (!line) break;
    // What an agent that was let go writes is its own affair, not the chat's.
    if (ctx.agents && !ctx.agents->owns(generation)) continue;
    std::string text = text::utf8_lossy(*line);
    std::string echo = "[claude " + ctx.project_id + "] " + text + "\n";
    std::fwrite(echo.data(), 1, echo.size(), stderr);
    if (auto stale = stale_session_in_text(text)) forget_stale_session(ctx, *stale);
    events::publish_project_event("claude-stderr", ctx.project_id, "line", Json(std::move(text)));
  }
}

}  // namespace morvane::agent
