/*
 * Keeps the registered after-turn hooks and message notes, runs them one by one so that a throwing
 * one doesn't stop the rest, and sends the program's own messages while counting them per project.
 * The two lists have no lock, so registration must be over before hooks or notes run.
 */
#include "agent/after_turn.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "agent/agent_table.hpp"
#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/json.hpp"

namespace morvane::agent {

namespace {

template <class F>
struct Registered {
  std::string name;
  F run;
};

std::vector<Registered<AfterTurnHook>>& hooks() {
  static auto* list = new std::vector<Registered<AfterTurnHook>>();
  return *list;
}

std::vector<Registered<MessageNote>>& notes() {
  static auto* list = new std::vector<Registered<MessageNote>>();
  return *list;
}

// Call it only inside a catch block, as it reads the exception being handled.
void report(const char* what, const std::string& name) {
  std::string line = std::string(what) + " " + name + " failed: " +
                     error_text(std::current_exception()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void register_after_turn_hook(std::string name, AfterTurnHook hook) {
  hooks().push_back({std::move(name), std::move(hook)});
}

void register_message_note(std::string name, MessageNote note) {
  notes().push_back({std::move(name), std::move(note)});
}

std::vector<std::string> after_turn_hook_names() {
  std::vector<std::string> out;
  for (const auto& hook : hooks()) out.push_back(hook.name);
  return out;
}

void run_after_turn_hooks(const AfterTurn& turn) {
  for (const auto& hook : hooks()) {
    try {
      hook.run(turn);
    } catch (...) {
      report("after-turn hook", hook.name);
    }
  }
}

std::optional<std::string> take_message_notes(const std::string& project_id) {
  std::optional<std::string> out;
  for (const auto& note : notes()) {
    std::optional<std::string> text;
    try {
      text = note.run(project_id);
    } catch (...) {
      report("message note", note.name);
    }
    // A note that threw left `text` empty, so it is skipped like one with nothing to say.
    if (!text) continue;
    out = out ? *out + "\n\n" + *text : *text;
  }
  return out;
}

boost::asio::awaitable<std::uint32_t> automatic_rounds(AgentServices services,
                                                       std::string project_id) {
  if (!services.agents) co_return 0;
  auto guard = co_await services.agents->auto_turns_mu.lock();
  auto it = services.agents->auto_turns.find(project_id);
  co_return it == services.agents->auto_turns.end() ? 0 : it->second;
}

boost::asio::awaitable<void> send_automatic_message(AgentServices services, std::string project_id,
                                                    std::string text,
                                                    std::optional<std::uint64_t> since) {
  // Checked before anything changes: delivery takes a text without the prefix for the user's own
  // and clears the count.
  if (!is_automatic_text(text)) throw Error("not an automatic message");
  if (!services.agents) throw Error("the agent table is not set up");
  {
    // Raised in its own block, so the lock is free again before the send takes others.
    auto guard = co_await services.agents->auto_turns_mu.lock();
    services.agents->auto_turns[project_id] += 1;
  }
  auto send = send_message_since(services, project_id, std::move(text), since);
  const bool written = co_await std::move(send);
  // False means a stop or removal ended the message unwritten; the raised count stays then too.
  if (written) events::publish_project_event("turn-started", project_id, "automatic", Json(true));
}

}  // namespace morvane::agent
