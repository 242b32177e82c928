#include "agent/after_turn.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "core/error.hpp"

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
    if (!text) continue;
    out = out ? *out + "\n\n" + *text : *text;
  }
  return out;
}

}  // namespace morvane::agent
