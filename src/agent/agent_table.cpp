#include "agent/agent_table.hpp"

#include <csignal>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/after_turn.hpp"
#include "agent/command_line.hpp"
#include "agent/new_chat.hpp"
#include "core/event_bus.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace morvane::agent {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kSummaryHeading =
    "Summary of the previous chat in this project (for context):\n\n";
constexpr std::string_view kSummarySeparator = "\n\n---\n\n";

}  // namespace

projects::ProjectRegistry& AgentServices::project_list() const {
  if (!projects) throw Error("the project list isn't open");
  return *projects;
}

namespace {

AgentTable& table_of(const AgentServices& state) {
  if (!state.agents) throw Error("the agent table is not set up");
  return *state.agents;
}

// How often an ending group is looked at.
constexpr auto kMemberPoll = std::chrono::milliseconds(50);

// The first step of ending an agent's group: the agent's own children (its tool server, commands it
// ran) get SIGTERM, each once, while the agent still runs, so an agent that kills its tool server
// outright at its own SIGTERM can't cut the server's clean-up short (closing its browser, deleting
// the browser's profile folder), and the agent, still alive, reaps them. Whether any child is
// still there (an unreaped one counts: the agent has yet to see it end).
bool ask_agent_children_to_end(pid_t group, std::set<pid_t>& asked) {
  bool any = false;
  for (const core::GroupMember& m : core::process_group_members(group)) {
    if (m.pid == group) continue;
    any = true;
    if (!m.zombie && asked.insert(m.pid).second) ::kill(m.pid, SIGTERM);
  }
  return any;
}

}  // namespace

void AgentTable::note_started(pid_t pid) {
  std::lock_guard lock(pids_mu_);
  pids_.insert(pid);
}

void AgentTable::note_ended(pid_t pid) {
  std::lock_guard lock(pids_mu_);
  pids_.erase(pid);
}

void AgentTable::end_all_now(std::chrono::milliseconds grace) {
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(pids_mu_);
    groups.assign(pids_.begin(), pids_.end());
  }
  // The same order as every other way an agent ends: its children first, then the whole group.
  std::set<pid_t> asked;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool any = false;
    for (pid_t g : groups) any = ask_agent_children_to_end(g, asked) || any;
    if (!any || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kMemberPoll);
  }
  core::terminate_groups_blocking(groups, grace);
}

void AgentTable::note_stopped(std::uint64_t generation) {
  std::lock_guard lock(stopped_mu_);
  stopped_.insert(generation);
}

bool AgentTable::was_stopped(std::uint64_t generation) {
  std::lock_guard lock(stopped_mu_);
  return stopped_.contains(generation);
}

void AgentTable::forget_stopped(std::uint64_t generation) {
  std::lock_guard lock(stopped_mu_);
  stopped_.erase(generation);
}

bool is_automatic_text(std::string_view text) { return text.starts_with(kAutomaticPrefix); }

namespace {

// The agent's children first (ask_agent_children_to_end), up to the grace; then the whole group
// ends as before: SIGTERM, and SIGKILL to whatever still runs after the grace.
asio::awaitable<void> end_agent_group(core::ChildProcess child) {
  const pid_t group = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + kAgentStopGrace;
  std::set<pid_t> asked;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (ask_agent_children_to_end(group, asked) && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(kMemberPoll);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  core::terminate_group(child, kAgentStopGrace);
}

}  // namespace

void end_agent_process(const RunningAgent& agent) {
  if (!agent.child) return;
  try {
    core::spawn_detached(core::io(), end_agent_group(agent.child), "ending an agent");
  } catch (...) {
    // Nothing can wait for the children: end the whole group at once instead.
    core::terminate_group(agent.child, kAgentStopGrace);
  }
}

namespace {

// Under the running lock: ends the project's agent and forgets it. `claude-exit` says so at once:
// from now on the project has no agent, and the ended agent's own end publishes nothing (it may
// come after a newer agent for the project has started, whose turn it must not end).
void retire_agent(AgentTable& table, std::map<std::string, RunningAgent>::iterator it) {
  const std::string id = it->first;
  table.note_stopped(it->second.generation);
  end_agent_process(it->second);
  table.running.erase(it);
  events::publish_event("claude-exit", events::project_payload(id));
}

// Under the running lock: a stop of the project. The running agent ends; a start under way sees
// the raised count and ends without an agent (the interface learns it here, at once).
// A project that has no record of its own has no delivery under way, so nothing needs to be kept
// for it (an interrupt of an unknown id leaves nothing behind).
void note_stop(AgentTable& table, const std::string& id) {
  auto life = table.lives.find(id);
  if (life != table.lives.end()) ++life->second.stops;
  if (auto it = table.running.find(id); it != table.running.end()) {
    retire_agent(table, it);
  } else if (life != table.lives.end() && life->second.starting > 0) {
    events::publish_event("claude-exit", events::project_payload(id));
  }
}

AgentPhase phase_of(const AgentTable& table, const std::string& id) {
  auto life = table.lives.find(id);
  if (life != table.lives.end() && life->second.removed) return AgentPhase::removed;
  if (table.running.contains(id)) return AgentPhase::running;
  if (life == table.lives.end() || life->second.starting == 0) return AgentPhase::idle;
  return life->second.stops != life->second.start_stops ? AgentPhase::stopping : AgentPhase::starting;
}

// What a start prepares off the lock: the agent's start, and the stored summary of the previous
// chat that the first message to a new agent carries.
struct PreparedStart {
  AgentStart start;
  std::optional<std::string> summary;
};

}  // namespace

asio::awaitable<void> send_message(AgentServices state, std::string project_id, std::string text) {
  AgentTable& table = table_of(state);
  // The requests this message must honour are those that come after it: the stops so far are
  // noted first of all, so a stop sent right after the message is never taken for an earlier one.
  std::uint64_t stops = 0;
  std::shared_ptr<core::AsyncMutex> turn;
  {
    auto guard = co_await table.running_mu.lock();
    AgentLife& life = table.lives[project_id];
    if (life.removed) throw Error("unknown project");
    stops = life.stops;
    turn = life.turn;
  }
  if (!is_automatic_text(text)) {
    auto guard = co_await table.auto_turns_mu.lock();
    table.auto_turns.erase(project_id);
  }
  auto turn_guard = co_await turn->lock();

  // The file work of a start (the guides, the prompt from the project's files) is done off the
  // lock of the running agents, on the blocking pool: that lock is every project's, and a slow or
  // odd file of one project must not hold up the chats of the others.
  std::optional<std::string> line;
  bool summary_sent = false;
  int failures = 0;
  // Whether this delivery counts in its project's `starting`: from the first look that finds no
  // agent until the launch, also across a start made again for a changed setting, so a stop at
  // any moment in between knows a start is under way.
  bool counted = false;
  auto uncount = [&](AgentLife& life) {
    if (counted) --life.starting;
    counted = false;
  };
  for (;;) {
    bool need_start = false;
    std::uint64_t changes = 0;
    {
      auto guard = co_await table.running_mu.lock();
      AgentLife& life = table.lives[project_id];
      if (life.removed || life.stops != stops) {  // stopped before it was written
        uncount(life);
        co_return;
      }
      need_start = !table.running.contains(project_id);
      changes = life.changes;
      if (need_start && !counted) {
        ++life.starting;
        life.start_stops = stops;
        counted = true;
      }
    }
    std::optional<PreparedStart> prepared;
    std::exception_ptr failed;
    if (need_start) {
      auto work = [state, project_id] {
        PreparedStart p{prepare_agent_start(state, project_id), std::nullopt};
        if (state.projects) p.summary = read_chat_summary(*state.projects, project_id);
        if (state.agents->start_hook) state.agents->start_hook(project_id);
        return p;
      };
      auto preparing = core::run_blocking(std::move(work));
      try {
        prepared = co_await std::move(preparing);
      } catch (...) {
        failed = std::current_exception();
      }
    }
    auto guard = co_await table.running_mu.lock();
    AgentLife& life = table.lives[project_id];
    // A stop or removal during the start: no agent, no message (nor the start's error).
    if (life.removed || life.stops != stops) {
      uncount(life);
      co_return;
    }
    if (failed) {
      uncount(life);
      std::rethrow_exception(failed);
    }
    auto it = table.running.find(project_id);
    bool fresh = false;
    if (it == table.running.end()) {
      if (!prepared) continue;  // the agent ended meanwhile: prepare a start after all
      if (life.changes != changes) continue;  // a setting changed during the start: start with it
      uncount(life);
      RunningAgent agent = launch_agent(state, project_id, std::move(prepared->start));
      it = table.running.insert_or_assign(project_id, std::move(agent)).first;
      fresh = true;
    } else {
      uncount(life);
    }
    if (!line) {
      // Built once, when it is sure to be written: what it takes (the teammates' note, the
      // summary) is only used up by a message that reaches the agent.
      std::string to_send = text;
      if (fresh && prepared && prepared->summary) {
        to_send = std::string(kSummaryHeading) + *prepared->summary + std::string(kSummarySeparator) + text;
        summary_sent = true;
      }
      if (auto note = take_message_notes(project_id)) to_send = *note + "\n\n" + to_send;
      line = user_message_line(to_send);
    }
    std::optional<std::string> failure;
    try {
      auto op = it->second.child.write_stdin(*line);
      co_await std::move(op);
    } catch (const std::exception& e) {
      failure = error_text(e);
    }
    if (!failure) {
      it->second.busy = true;
      it->second.last_text = text;
      // Under the lock still: a new chat writes its summary only after its stop, which waits here.
      if (summary_sent && state.projects) forget_chat_summary(*state.projects, project_id);
      co_return;
    }
    if (++failures == 2) throw Error("could not reach the Claude CLI", {*failure});
    // The agent is gone (it exited between turns): drop it and start a fresh one. The user sees
    // nothing of this first failure.
    end_agent_process(it->second);
    table.running.erase(it);
  }
}

asio::awaitable<bool> agent_is_busy(AgentServices state, std::string project_id) {
  if (!state.agents) co_return false;
  auto guard = co_await state.agents->running_mu.lock();
  auto it = state.agents->running.find(project_id);
  co_return it != state.agents->running.end() && it->second.working();
}

asio::awaitable<void> stop_agent(AgentServices state, std::string project_id) {
  if (!state.agents) co_return;
  auto guard = co_await state.agents->running_mu.lock();
  note_stop(*state.agents, project_id);
}

asio::awaitable<void> stop_all_agents(AgentServices state) {
  if (!state.agents) co_return;
  AgentTable& table = *state.agents;
  auto guard = co_await table.running_mu.lock();
  std::set<std::string> ids;
  for (const auto& [id, life] : table.lives) ids.insert(id);
  for (const auto& [id, agent] : table.running) ids.insert(id);
  for (const auto& id : ids) note_stop(table, id);
}

asio::awaitable<void> restart_agent(AgentServices state, std::string project_id) {
  if (!state.agents) co_return;
  AgentTable& table = *state.agents;
  auto guard = co_await table.running_mu.lock();
  if (auto life = table.lives.find(project_id); life != table.lives.end()) ++life->second.changes;
  if (auto it = table.running.find(project_id); it != table.running.end()) retire_agent(table, it);
}

asio::awaitable<void> remove_agent(AgentServices state, std::string project_id) {
  if (!state.agents) co_return;
  AgentTable& table = *state.agents;
  auto guard = co_await table.running_mu.lock();
  // Kept for good: a message that passed its project look-up before the entry went must not start
  // an agent afterwards.
  table.lives[project_id].removed = true;
  note_stop(table, project_id);
}

asio::awaitable<void> agent_settled(AgentServices state, std::string project_id) {
  if (!state.agents) co_return;
  std::shared_ptr<core::AsyncMutex> turn;
  {
    auto guard = co_await state.agents->running_mu.lock();
    auto life = state.agents->lives.find(project_id);
    if (life == state.agents->lives.end()) co_return;  // no delivery ever began
    turn = life->second.turn;
  }
  auto settled = co_await turn->lock();
}

asio::awaitable<AgentPhase> agent_phase(AgentServices state, std::string project_id) {
  if (!state.agents) co_return AgentPhase::idle;
  auto guard = co_await state.agents->running_mu.lock();
  co_return phase_of(*state.agents, project_id);
}

void kill_agents_at_exit(AgentTable& agents) {
  agents.end_all_now(kAgentStopGrace);
  if (!agents.after_group_end) return;
  try {
    agents.after_group_end();
  } catch (...) {
    report_error("couldn't clean up after the agents");
  }
}

}  // namespace morvane::agent
