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

asio::awaitable<void> send_message(AgentServices state, std::string project_id, std::string text) {
  AgentTable& table = table_of(state);
  if (!is_automatic_text(text)) {
    auto guard = co_await table.auto_turns_mu.lock();
    table.auto_turns.erase(project_id);
  }
  std::string to_send = text;
  bool running = false;
  {
    auto guard = co_await table.running_mu.lock();
    running = table.running.count(project_id) > 0;
  }
  if (!running && state.projects) {
    if (auto summary = read_chat_summary(*state.projects, project_id)) {
      to_send = std::string(kSummaryHeading) + *summary + std::string(kSummarySeparator) + text;
    }
  }
  if (auto note = take_message_notes(project_id)) to_send = *note + "\n\n" + to_send;
  std::string line = user_message_line(to_send);

  // The file work of a start (the guides, the prompt from the project's files) is done before the
  // lock of the running agents is taken, on the blocking pool: that lock is every project's, and
  // a slow or odd file of one project must not hold up the chats of the others.
  int failures = 0;
  for (;;) {
    std::optional<AgentStart> start;
    {
      auto guard = co_await table.running_mu.lock();
      running = table.running.count(project_id) > 0;
    }
    if (!running) {
      auto preparing = core::run_blocking([state, project_id] { return prepare_agent_start(state, project_id); });
      start = co_await std::move(preparing);  // its error goes to the caller as is
    }
    auto guard = co_await table.running_mu.lock();
    auto it = table.running.find(project_id);
    if (it == table.running.end()) {
      if (!start) continue;  // the agent was stopped meanwhile: prepare a start after all
      RunningAgent agent = launch_agent(state, project_id, std::move(*start));
      it = table.running.insert_or_assign(project_id, std::move(agent)).first;
    }
    std::optional<std::string> failure;
    try {
      auto op = it->second.child.write_stdin(line);
      co_await std::move(op);
    } catch (const std::exception& e) {
      failure = error_text(e);
    }
    if (!failure) {
      it->second.busy = true;
      it->second.last_text = text;
      co_return;
    }
    if (++failures == 2) throw Error("could not reach the Claude CLI", {*failure});
    // The agent is gone (it exited between turns): drop it and start a fresh one.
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
  auto it = state.agents->running.find(project_id);
  if (it == state.agents->running.end()) co_return;
  state.agents->note_stopped(it->second.generation);
  end_agent_process(it->second);
  state.agents->running.erase(it);
}

asio::awaitable<void> stop_all_agents(AgentServices state) {
  if (!state.agents) co_return;
  auto guard = co_await state.agents->running_mu.lock();
  for (auto& [id, agent] : state.agents->running) {
    state.agents->note_stopped(agent.generation);
    end_agent_process(agent);
  }
  state.agents->running.clear();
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
