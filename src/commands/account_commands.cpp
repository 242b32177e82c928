// Commands of the user's accounts: the agent program's sign-in, status, usage probe and update,
// the integrations, GitHub, and the installable tools.
#include <memory>

#include "account/agent_cli.hpp"
#include "account/github.hpp"
#include "account/integrations.hpp"
#include "account/stores.hpp"
#include "account/tools.hpp"
#include "agent/agent_table.hpp"
#include "account/program_location.hpp"
#include "app_state/app_state.hpp"
#include "update/update.hpp"
#include "core/window_control.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace morvane::commands {

namespace asio = boost::asio;

namespace {

// Throws on a missing slot instead of returning null, so the callers can pass the result straight
// on. Sign-in, code entry and cancel all take their slot from here and so act on the same shared
// object.
std::shared_ptr<account::SignInSlot> sign_in_slot(app_state::AppState& state) {
  if (!state.sign_in) throw Error("the sign-in slot is not set up");
  return state.sign_in;
}

// Stops every running agent before a sign-in's success and a sign-out takes effect.
account::StopAgents stop_all_agents(app_state::AppState& state) {
  app_state::AppState* s = &state;
  // The pointer lives in the closure, not in the coroutine's frame, and an asio awaitable starts
  // running only when it is awaited. The closure must therefore stay alive until the body has read
  // the pointer, and the state must outlive both.
  return [s]() -> asio::awaitable<void> {
    auto op = agent::stop_all_agents(app_state::agent_services(*s));
    co_await std::move(op);
  };
}

// The closure holds a copy of the stores handle and no reference to the state. It writes through
// put_setting, as the set_setting command does, so values saved by an integration land in the same
// stores that read_settings reads.
account::PutSetting settings_writer(app_state::AppState& state) {
  auto stores = state.stores;
  return [stores](const std::string& key, const Json& value) {
    account::put_setting(*stores, key, value);
  };
}

}  // namespace

// The handlers are coroutines taking the state and the arguments by reference, and a coroutine
// frame keeps references, not copies: the caller must keep both alive until the awaitable has
// finished. The lambdas given to the table capture nothing, so no closure has to outlive its
// coroutine. A command with no result of its own answers null.
void register_account_commands(CommandTable& table) {
  table.add("auth_status", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    co_return co_await account::auth_status();
  });
  table.add("auth_login", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    // Missing or null means false; any other non-boolean throws here, before the sign-in slot is
    // asked for.
    bool console = arg_opt_bool(args, "console");
    co_await account::auth_login(sign_in_slot(state), console, stop_all_agents(state));
    co_return Json();
  });
  table.add("auth_submit_code", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    std::string code = arg_text(args, "code");
    co_await account::auth_submit_code(sign_in_slot(state), std::move(code));
    co_return Json();
  });
  table.add("auth_cancel", [](app_state::AppState& state, const Json&) -> asio::awaitable<Json> {
    co_await account::auth_cancel(sign_in_slot(state));
    co_return Json();
  });
  table.add("auth_logout", [](app_state::AppState& state, const Json&) -> asio::awaitable<Json> {
    co_await account::auth_logout(stop_all_agents(state));
    co_return Json();
  });
  table.add("refresh_usage", [](app_state::AppState& state, const Json&) -> asio::awaitable<Json> {
    auto stores = state.stores;
    // The probe reports through this callback, which passes each event to the same stores that
    // read_usage reads below. The probe has to be awaited first, or the answer would be the usage
    // from before it. If it throws, no usage is answered.
    account::ObserveStreamEvent observe = [stores](const Json& event) {
      return account::observe_stream_event(*stores, event);
    };
    co_await account::run_usage_probe(state.data_dir, std::move(observe));
    co_return account::read_usage(*stores);
  });
  table.add("claude_update", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    co_return Json(co_await account::claude_update());
  });

  table.add("integrations_status", [](app_state::AppState& state, const Json&) -> asio::awaitable<Json> {
    // The settings are read anew on each call, so a change made through an integration command
    // shows in the next status.
    co_return co_await account::integrations_status(account::read_settings(*state.stores));
  });
  table.add("integration_connect", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    std::string provider = arg_text(args, "provider");
    std::string secret = arg_text(args, "secret");
    // Missing or null gives no value, while an empty string is passed on as a value.
    std::optional<std::string> extra = arg_opt_text(args, "extra");
    co_return Json(co_await account::integration_connect(std::move(provider), std::move(secret),
                                                         std::move(extra), settings_writer(state)));
  });
  table.add("integration_disconnect", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    std::string provider = arg_text(args, "provider");
    co_await account::integration_disconnect(std::move(provider), settings_writer(state));
    co_return Json();
  });
  table.add("integration_extra", [](app_state::AppState& state, const Json& args) -> asio::awaitable<Json> {
    std::string provider = arg_text(args, "provider");
    std::string extra = arg_text(args, "extra");
    account::integration_extra(provider, extra, settings_writer(state));
    co_return Json();
  });
  table.add("github_login", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    auto signing_in = account::github_device_login();
    // A failed or abandoned sign-in that throws here skips the window call below, so only a
    // completed one brings the window forward.
    std::string login = co_await std::move(signing_in);
    // The user approved in a browser; the window comes back to the front with the answer.
    window_control::present_window();
    co_return Json(login);
  });
  table.add("github_repos", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    std::string method = "GET";
    // One request is made and no further page is fetched, so the answer holds at most 60
    // repositories, in the order of the reply.
    std::string path = "/user/repos?per_page=60&sort=updated&affiliation=owner,collaborator,organization_member";
    Json reply = co_await account::github_request(method, path);
    Json out = Json::array();
    if (!reply.is_array()) co_return out;
    // The contains test is needed because operator[] on a const JSON object must not be given a
    // missing key. A repository without a description thus yields "description": null, and all
    // four keys are present in each entry.
    auto copy = [](const Json& repo, const char* key) {
      return repo.is_object() && repo.contains(key) ? repo[key] : Json();
    };
    for (const auto& repo : reply) {
      Json entry = Json::object();
      entry["nameWithOwner"] = copy(repo, "full_name");
      entry["description"] = copy(repo, "description");
      entry["isPrivate"] = copy(repo, "private");
      entry["updatedAt"] = copy(repo, "pushed_at");
      out.push_back(std::move(entry));
    }
    co_return out;
  });

  table.add("check_update", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    co_return co_await update::check_for_update(true);
  });
  table.add("install_update", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    co_await update::install_update();
    co_return Json();
  });

  table.add("tools_status", [](app_state::AppState&, const Json&) -> asio::awaitable<Json> {
    const auto& lookup = account::resolve_agent_executable();
    co_return co_await account::tools_status(lookup.program, lookup.child_path);
  });
  table.add("tool_install", [](app_state::AppState&, const Json& args) -> asio::awaitable<Json> {
    std::string tool = arg_text(args, "tool");
    // The lookup is taken before the install and used again after it, so the reference must stay
    // valid across both awaits.
    const auto& lookup = account::resolve_agent_executable();
    co_await account::tool_install(std::move(tool), lookup.child_path);
    // Reached only when the install did not throw; the caller gets the status of the tools as it
    // stands afterwards, with no second command.
    co_return co_await account::tools_status(lookup.program, lookup.child_path);
  });
}

}  // namespace morvane::commands
