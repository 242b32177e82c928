#include "agent/agent_table.hpp"

#include <csignal>

#include "agent/after_turn.hpp"
#include "agent/command_line.hpp"
#include "agent/new_chat.hpp"
#include "core/error.hpp"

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

}  // namespace

void AgentTable::note_started(pid_t pid) {
  std::lock_guard lock(pids_mu_);
  pids_.insert(pid);
}

void AgentTable::note_ended(pid_t pid) {
  std::lock_guard lock(pids_mu_);
  pids_.erase(pid);
}

void AgentTable::kill_all_now() {
  std::lock_guard lock(pids_mu_);
  for (pid_t pid : pids_) {
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
}

bool is_automatic_text(std::string_view text) { return text.starts_with(kAutomaticPrefix); }

void end_agent_process(const RunningAgent& agent) {
  if (agent.child) agent.child.kill();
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

  auto guard = co_await table.running_mu.lock();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = table.running.find(project_id);
    if (it == table.running.end()) {
      RunningAgent agent = spawn_agent(state, project_id);  // its error goes to the caller as is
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
    if (attempt == 1) throw Error("could not reach the Claude CLI", {*failure});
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
  end_agent_process(it->second);
  state.agents->running.erase(it);
}

asio::awaitable<void> stop_all_agents(AgentServices state) {
  if (!state.agents) co_return;
  auto guard = co_await state.agents->running_mu.lock();
  for (auto& [id, agent] : state.agents->running) end_agent_process(agent);
  state.agents->running.clear();
}

void kill_agents_at_exit(AgentTable& agents) { agents.kill_all_now(); }

}  // namespace morvane::agent
