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
// still there. Of a running agent, an unreaped child counts (the agent has yet to see it end); of
// a frozen one it doesn't (the agent can't reap it before it is woken).
enum class ChildrenOf { running_agent, frozen_agent };
bool ask_agent_children_to_end(pid_t group, std::set<pid_t>& asked, ChildrenOf agent) {
  bool any = false;
  for (const core::GroupMember& m : core::process_group_members(group)) {
    if (m.pid == group) continue;
    if (m.zombie && agent == ChildrenOf::frozen_agent) continue;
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
    for (pid_t g : groups) any = ask_agent_children_to_end(g, asked, ChildrenOf::running_agent) || any;
    if (!any || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kMemberPoll);
  }
  // A stopped agent may still be frozen (its own end runs on the run time, which may be gone by
  // now): it is woken, so the SIGTERM below ends it at once instead of at the SIGKILL.
  for (pid_t g : groups) {
    if (g > 0) ::kill(-g, SIGCONT);
  }
  core::terminate_groups_blocking(groups, grace);
}

void AgentTable::own(std::uint64_t generation) {
  std::lock_guard lock(owned_mu_);
  owned_.insert(generation);
}

bool AgentTable::owns(std::uint64_t generation) {
  std::lock_guard lock(owned_mu_);
  return owned_.contains(generation);
}

void AgentTable::let_go(std::uint64_t generation) {
  std::lock_guard lock(owned_mu_);
  owned_.erase(generation);
}

bool LifeMarks::removed() const {
  std::lock_guard lock(mu_);
  return removed_;
}

void LifeMarks::note_removed() {
  std::lock_guard lock(mu_);
  removed_ = true;
}

std::shared_ptr<void> LifeMarks::hold() {
  {
    std::lock_guard lock(mu_);
    if (removed_) return nullptr;
    ++held_;
  }
  // The hold keeps the marks alive until it is dropped, and then ends.
  struct Hold {
    std::shared_ptr<LifeMarks> marks;
    ~Hold() {
      if (marks) marks->release();
    }
  };
  auto hold = std::make_shared<Hold>();
  hold->marks = shared_from_this();
  return hold;
}

void LifeMarks::release() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (--held_ == 0) wake.swap(idle_waiters_);
  }
  for (auto& resume : wake) resume();
}

asio::awaitable<void> LifeMarks::idle() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto resume = core::make_resumer(std::move(handler));
        {
          std::lock_guard lock(mu_);
          if (held_ > 0) {
            idle_waiters_.push_back(std::move(resume));
            return;
          }
        }
        resume();
      },
      asio::use_awaitable);
}

bool is_automatic_text(std::string_view text) { return text.starts_with(kAutomaticPrefix); }

namespace {

// The agent is frozen (end_agent_process); its children first (ask_agent_children_to_end), up to
// the grace, where a child that has ended counts as gone although the frozen agent can't reap it
// yet; then the whole group ends: SIGTERM, which the agent, woken, gets first of all, and SIGKILL
// to whatever still runs after the grace.
asio::awaitable<void> end_agent_group(core::ChildProcess child) {
  const pid_t group = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + kAgentStopGrace;
  std::set<pid_t> asked;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (ask_agent_children_to_end(group, asked, ChildrenOf::frozen_agent) &&
         std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(kMemberPoll);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  core::terminate_group(child, kAgentStopGrace);
  child.signal_child(SIGCONT);
}

}  // namespace

void end_agent_process(const RunningAgent& agent) {
  if (!agent.child) return;
  // At once, before anything else can run: the agent does nothing more of its turn.
  agent.child.signal_child(SIGSTOP);
  try {
    core::spawn_detached(core::io(), end_agent_group(agent.child), "ending an agent");
  } catch (...) {
    // Nothing can wait for the children: end the whole group at once instead.
    core::terminate_group(agent.child, kAgentStopGrace);
    agent.child.signal_child(SIGCONT);
  }
}

void let_go_agent(AgentTable& table, std::map<std::string, RunningAgent>::iterator it) {
  table.let_go(it->second.generation);
  end_agent_process(it->second);
  table.running.erase(it);
}

namespace {

// Under the running lock: ends the project's agent and forgets it. `claude-exit` says so at once:
// from now on the project has no agent, and the ended agent's own end publishes nothing (it may
// come after a newer agent for the project has started, whose turn it must not end).
void retire_agent(AgentTable& table, std::map<std::string, RunningAgent>::iterator it) {
  const std::string id = it->first;
  let_go_agent(table, it);
  events::publish_event("claude-exit", events::project_payload(id));
}

// Under the running lock: a stop of the project. The running agent ends; a start under way sees
// the raised count and ends without an agent (the interface learns it here, at once).
// A project that has no record of its own has no delivery under way, so nothing needs to be kept
// for it (an interrupt of an unknown id leaves nothing behind).
void note_stop(AgentTable& table, const std::string& id) {
  auto life = table.lives.find(id);
  if (life != table.lives.end()) life->second.marks->note_stop();
  if (auto it = table.running.find(id); it != table.running.end()) {
    retire_agent(table, it);
  } else if (life != table.lives.end() && life->second.starting > 0) {
    events::publish_event("claude-exit", events::project_payload(id));
  }
}

AgentPhase phase_of(const AgentTable& table, const std::string& id) {
  auto life = table.lives.find(id);
  if (life != table.lives.end() && life->second.marks->removed()) return AgentPhase::removed;
  if (table.running.contains(id)) return AgentPhase::running;
  if (life == table.lives.end() || life->second.starting == 0) return AgentPhase::idle;
  return life->second.marks->stops() != life->second.start_stops ? AgentPhase::stopping
                                                                  : AgentPhase::starting;
}

// What a start prepares off the lock: the agent's start, and the stored summary of the previous
// chat that the first message to a new agent carries.
struct PreparedStart {
  AgentStart start;
  std::optional<std::string> summary;
};

}  // namespace

namespace {

// Delivers the message as send_message says, honouring the stops after `since` (the count when
// the message arrived, or when the moment it belongs to came; none: now).
asio::awaitable<bool> deliver(AgentServices state, std::string project_id, std::string text,
                              std::optional<std::uint64_t> since) {
  AgentTable& table = table_of(state);
  // The requests this message must honour are those that come after it: the stops so far are
  // noted first of all, so a stop sent right after the message is never taken for an earlier one.
  std::uint64_t stops = 0;
  std::shared_ptr<core::AsyncMutex> turn;
  {
    auto guard = co_await table.running_mu.lock();
    AgentLife& life = table.lives[project_id];
    if (life.marks->removed()) throw Error("unknown project");
    stops = since.value_or(life.marks->stops());
    if (stops != life.marks->stops()) co_return false;  // stopped since its moment: never sent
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
      if (life.marks->removed() || life.marks->stops() != stops) {  // stopped before it was written
        uncount(life);
        co_return false;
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
    if (life.marks->removed() || life.marks->stops() != stops) {
      uncount(life);
      co_return false;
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
      co_return true;
    }
    if (++failures == 2) throw Error("could not reach the Claude CLI", {*failure});
    // The agent is gone (it exited between turns): drop it and start a fresh one. The user sees
    // nothing of this first failure, nor of what the dropped agent may still print.
    let_go_agent(table, it);
  }
}

}  // namespace

asio::awaitable<void> send_message(AgentServices state, std::string project_id, std::string text) {
  auto op = deliver(std::move(state), std::move(project_id), std::move(text), std::nullopt);
  co_await std::move(op);
}

asio::awaitable<bool> send_message_since(AgentServices state, std::string project_id,
                                         std::string text, std::optional<std::uint64_t> stops) {
  auto op = deliver(std::move(state), std::move(project_id), std::move(text), stops);
  co_return co_await std::move(op);
}

asio::awaitable<std::optional<TurnTicket>> begin_after_turn(AgentServices state,
                                                           std::string project_id,
                                                           std::uint64_t generation) {
  if (!state.agents) co_return TurnTicket{};
  AgentTable& table = *state.agents;
  auto guard = co_await table.running_mu.lock();
  // Under the lock, so a stop either came before (no work) or counts against the ticket.
  if (!table.owns(generation)) co_return std::nullopt;
  auto life = table.lives.find(project_id);
  if (life == table.lives.end()) co_return TurnTicket{};
  TurnTicket ticket;
  ticket.marks = life->second.marks;
  ticket.stops = ticket.marks->stops();
  ticket.hold = ticket.marks->hold();
  if (!ticket.hold) co_return std::nullopt;  // removed
  co_return ticket;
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
  // an agent afterwards, and after-turn work writes nothing more.
  table.lives[project_id].marks->note_removed();
  note_stop(table, project_id);
}

asio::awaitable<void> agent_settled(AgentServices state, std::string project_id) {
  if (!state.agents) co_return;
  std::shared_ptr<core::AsyncMutex> turn;
  std::shared_ptr<LifeMarks> marks;
  {
    auto guard = co_await state.agents->running_mu.lock();
    auto life = state.agents->lives.find(project_id);
    if (life == state.agents->lives.end()) co_return;  // no delivery ever began
    turn = life->second.turn;
    marks = life->second.marks;
  }
  {
    auto settled = co_await turn->lock();
  }
  auto idle = marks->idle();
  co_await std::move(idle);
}

asio::awaitable<std::shared_ptr<void>> hold_project_work(AgentServices state,
                                                        std::string project_id) {
  if (!state.agents) co_return std::make_shared<int>(0);
  auto guard = co_await state.agents->running_mu.lock();
  co_return state.agents->lives[project_id].marks->hold();
}

asio::awaitable<std::map<std::string, WorkHolder>> project_work_holders(AgentServices state,
                                                                       std::vector<std::string> ids) {
  std::map<std::string, WorkHolder> holders;
  if (!state.agents) {
    for (auto& id : ids) holders[std::move(id)] = [] { return std::shared_ptr<void>(std::make_shared<int>(0)); };
    co_return holders;
  }
  auto guard = co_await state.agents->running_mu.lock();
  for (auto& id : ids) {
    std::shared_ptr<LifeMarks> marks = state.agents->lives[id].marks;
    holders[std::move(id)] = [marks] { return marks->hold(); };
  }
  co_return holders;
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
