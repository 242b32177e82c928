// Commands that drive a project's agent: chat messages, busy state, interrupts, a new chat,
// accepted reviews, and the context size and cost read back from the chats folder.
#include "agent/accounting.hpp"
#include "agent/agent_table.hpp"
#include "agent/new_chat.hpp"
#include "app_state/app_state.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "projects/chat_log.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;

// Both arguments are read before anything is changed, so an unknown project or a missing text
// leaves no trace in the log.
asio::awaitable<Json> send_message(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  std::string text = read_text_arg(args, "text");
  Json record = Json::object();
  record["type"] = "morvane_user";
  record["text"] = text;
  if (state.projects) {
    // From the first message on, the folder holds the user's work: no longer a create to take back.
    state.projects->note_used(project.id);
    // The message is logged before the agent gets it, so it stays in the chat log even when the
    // send below throws. The record holds its own copy of the text, which is why the text can be
    // moved away afterwards.
    projects::append_chat_log(*state.projects, project.id, record);
  }
  auto op = agent::send_message(app_state::agent_services(state), project.id, std::move(text));
  co_await std::move(op);
  co_return Json();
}

asio::awaitable<Json> is_busy(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  auto op = agent::agent_is_busy(app_state::agent_services(state), std::move(id));
  co_return Json(co_await std::move(op));
}

// The id is not checked against the registry, here or in is_busy; it goes to the agent code as
// given, so an unregistered id doesn't fail with "unknown project".
asio::awaitable<Json> interrupt(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  auto op = agent::stop_agent(app_state::agent_services(state), std::move(id));
  co_await std::move(op);
  co_return Json();
}

asio::awaitable<Json> new_chat(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  // The whole project is handed over, not just its id, and whatever start_new_chat answers becomes
  // the command's result.
  auto op = agent::start_new_chat(app_state::agent_services(state), std::move(project));
  co_return Json(co_await std::move(op));
}

// Unlike send_message, this writes no chat log record itself and doesn't mark the project as used;
// the message goes straight to apply_auto_check.
asio::awaitable<Json> apply_review(app_state::AppState& state, const Json& args) {
  projects::Project project = read_project_arg(state, args);
  std::string message = read_text_arg(args, "message");
  auto op = agent::apply_auto_check(app_state::agent_services(state), project.id, std::move(message));
  co_await std::move(op);
  co_return Json();
}

asio::awaitable<Json> context_size(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  // Without a registry there is no chats folder to read, so the size is 0. The id is read first,
  // so a missing id is an error even then.
  if (!state.projects) co_return Json(0);
  co_return Json(agent::read_context_size(state.projects->chats_folder, id));
}

asio::awaitable<Json> project_cost(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  // Without a registry the reader gets an empty path instead of an early answer, so the form of
  // the totals comes from read_cost_totals in either case.
  std::filesystem::path chats = state.projects ? state.projects->chats_folder : std::filesystem::path();
  co_return agent::read_cost_totals(chats, id);
}

}  // namespace

// These names are what callers use to reach the handlers; renaming a function is harmless,
// changing a string is not.
void register_agent_commands(CommandTable& table) {
  table.add("send_message", send_message);
  table.add("is_busy", is_busy);
  table.add("interrupt", interrupt);
  table.add("new_chat", new_chat);
  table.add("apply_review", apply_review);
  table.add("context_size", context_size);
  table.add("project_cost", project_cost);
}

}  // namespace morvane::commands
