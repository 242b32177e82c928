// Commands that list, create, open, rename, configure and remove projects.
// Awaited operations are created in named variables before the co_await: g++ 12 mishandles
// temporaries with non-trivial destructors inside a co_await expression.
#include <functional>

#include "account/stores.hpp"
#include "agent/agent_table.hpp"
#include "app_state/app_state.hpp"
#include "watcher/watcher.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "context/git.hpp"
#include "context/lineage.hpp"
#include "context/linked_code.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "pages/uploads.hpp"
#include "projects/chat_log.hpp"
#include "projects/create.hpp"
#include "projects/registry.hpp"
#include "projects/voice_and_tools.hpp"
#include "render_jobs/thumbnails.hpp"
#include "servers/dev_server.hpp"

namespace morvane::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using projects::Project;

// A setting the agent carries was stored: the next message is answered by an agent that has it.
asio::awaitable<void> restart_project_agent(app_state::AppState& state, const std::string& id) {
  auto op = agent::restart_agent(app_state::agent_services(state), id);
  co_await std::move(op);
}

asio::awaitable<void> stop_project_dev_server(app_state::AppState& state, const std::string& id) {
  if (!state.dev_servers) co_return;
  auto stopping = servers::devserver_stop(id, *state.dev_servers);
  co_await std::move(stopping);
}

// Git work goes to the blocking pool; a commit that fails is said, and the command that made the
// change answers as done (context::commit_unless_folder).
asio::awaitable<void> commit_in_background_pool(Project project, std::string message) {
  auto work = [project = std::move(project), message = std::move(message)] {
    context::commit_unless_folder(project, message);
  };
  auto op = core::run_blocking(std::move(work));
  co_await std::move(op);
}

asio::awaitable<void> init_repo(fs::path folder) {
  auto work = [folder = std::move(folder)] { context::init_project_repo(folder); };
  auto op = core::run_blocking(std::move(work));
  co_await std::move(op);
}

// The folder under which linked code is fetched.
fs::path code_folder(app_state::AppState& state) {
  if (state.data_dir.empty()) throw Error("unknown path");
  return state.data_dir / "code";
}

asio::awaitable<projects::Codebase> fetch_code(app_state::AppState& state, std::string source) {
  auto fetch = context::fetch_codebase(std::move(source), code_folder(state));
  projects::Codebase codebase = co_await std::move(fetch);
  co_return codebase;
}

// A project leaves: its agent, dev server and folder watch end, the agent runner's work for it
// settles (a start under way ends, a turn's commit under way is made), and only then `remove`
// takes its record, its chat files (and, for a discard, its folder) away, so nothing of the
// agent runner writes into them afterwards.
// The coroutine starts when awaited, so it keeps its own copies of the id and the step.
asio::awaitable<void> take_out(app_state::AppState& state, std::string id, std::function<void()> remove) {
  const agent::AgentServices services = app_state::agent_services(state);
  auto removing = agent::remove_agent(services, id);
  co_await std::move(removing);
  co_await stop_project_dev_server(state, id);
  if (state.watchers) watcher::unwatch_project(*state.watchers, id);
  auto settled = agent::agent_settled(services, id);
  co_await std::move(settled);
  remove();
  // Its picture goes last: no picture job writes once the settling above answered (a turn's job
  // holds the project's records), and a picture left would stay in the data folder for good.
  try {
    render_jobs::remove_thumbnail(state.data_dir, id);
  } catch (...) {
    report_error("couldn't remove the picture of a removed project");
  }
}

// The half-made project of a create that failed goes with its folder; a failure to remove it is
// reported, and the create's own error is what the caller gets.
void discard_quietly(app_state::AppState& state, const std::string& id) {
  try {
    projects::discard_made_project(app_state::project_list(state), id);
  } catch (const std::exception&) {
    report_error("couldn't remove the project of a failed create");
  }
}

asio::awaitable<Json> list_projects(app_state::AppState& state, const Json&) {
  co_return projects::projects_to_value(app_state::project_list(state).list_projects());
}

asio::awaitable<Json> create_project(app_state::AppState& state, const Json& args) {
  std::string name = read_text_arg(args, "name");
  projects::Kind kind = read_kind_arg(args, "kind").value_or(projects::Kind::design);
  std::optional<std::string> codebase_source = read_optional_text_arg(args, "codebase");
  std::optional<projects::Codebase> codebase;
  if (codebase_source && !text::trim_white_space(*codebase_source).empty()) {
    auto fetch = fetch_code(state, *codebase_source);
    codebase = co_await std::move(fetch);
  }
  Project project = projects::make_project(app_state::project_list(state), name, kind, std::move(codebase));
  std::optional<std::string> failed;
  try {
    std::optional<std::string> model = read_optional_text_arg(args, "model");
    if (!model && state.stores) model = account::setting(*state.stores, "defaultModel");
    std::optional<std::string> effort = read_optional_text_arg(args, "effort");
    if (!effort && state.stores) effort = account::setting(*state.stores, "defaultEffort");
    projects::set_project_model(app_state::project_list(state), project.id, model, effort);
    project.model = model;
    project.effort = effort;
    auto init = init_repo(project.path);
    co_await std::move(init);
  } catch (const std::exception& e) {
    failed = error_text(e);
  }
  if (failed) {
    // A create that fails leaves nothing behind: neither the record nor the folder it made.
    discard_quietly(state, project.id);
    throw Error(*failed);
  }
  co_return projects::project_to_value(project);
}

// Takes back a project a create made moments ago, when a later step of that create failed (the
// interface calls it then): the record and the folder go. Only a project this run made and that
// no message has reached can be taken back; any other is refused and left as it is.
asio::awaitable<Json> discard_new_project(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  // Whether it may go is settled first: a refused project keeps its agent, dev server and watch
  // (taking them out marks the project removed for the agent runner for the rest of the run).
  const fs::path folder = projects::take_made_project(app_state::project_list(state), project.id);
  auto removing = take_out(state, project.id, [&] { projects::remove_made_project(app_state::project_list(state), project.id, folder); });
  co_await std::move(removing);
  co_return nullptr;
}

asio::awaitable<Json> open_folder(app_state::AppState& state, const Json& args) {
  fs::path path = read_path_arg(args, "path");
  co_return projects::project_to_value(app_state::project_list(state).open_folder(path.string()));
}

// Copies a design system or a voice into a new project of the same kind, with its lineage.
asio::awaitable<Json> duplicate_project(app_state::AppState& state, const Json& args) {
  Project source = read_project_arg(state, args);
  if (source.kind == projects::Kind::design || source.kind == projects::Kind::folder) {
    throw Error("only design systems and voices can be copied");
  }
  std::string name = text::trim_white_space(read_text_arg(args, "name"));
  if (name.empty()) throw Error("the name can't be empty");
  Project copy = projects::make_project(app_state::project_list(state), name, source.kind, std::nullopt);
  std::optional<std::string> copy_error;
  try {
    auto work = [source, folder = copy.path, name] { context::record_based_on(source, folder, name); };
    auto op = core::run_blocking(std::move(work));
    co_await std::move(op);
  } catch (const std::exception& e) {
    copy_error = error_text(e);
  }
  if (copy_error) {
    try {
      app_state::project_list(state).remove_project_entry(copy.id);
    } catch (const std::exception&) {
    }
    try {
      files::UserFolder::open(copy.path.parent_path(), "").remove(copy.path.filename().string());
    } catch (const std::exception&) {
    }
    throw Error(*copy_error);
  }
  projects::copy_voice_and_model(app_state::project_list(state), copy.id, source.voice, source.model,
                                 source.effort);
  auto init = init_repo(copy.path);
  co_await std::move(init);
  auto stored = app_state::project_list(state).find_project(copy.id);
  if (!stored) co_return Json();
  co_return projects::project_to_value(*stored);
}

asio::awaitable<Json> rename_project(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string name = read_text_arg(args, "name");
  if (text::trim_white_space(name).empty()) throw Error("the name can't be empty");
  projects::rename_project_record(app_state::project_list(state), project.id, name);
  co_return nullptr;
}

asio::awaitable<Json> set_starred(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  bool starred = read_flag_arg(args, "starred");
  projects::set_project_starred(app_state::project_list(state), project.id, starred);
  co_return nullptr;
}

asio::awaitable<Json> set_language(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto language = read_optional_text_arg(args, "language");
  projects::set_project_language(app_state::project_list(state), project.id, language);
  co_await restart_project_agent(state, project.id);
  co_return nullptr;
}

asio::awaitable<Json> set_references(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto ids = read_text_list_arg(args, "ids");
  auto kept = projects::filter_references(project.id, std::move(ids), app_state::project_list(state));
  projects::set_project_references(app_state::project_list(state), project.id, std::move(kept));
  co_await restart_project_agent(state, project.id);
  co_return nullptr;
}

asio::awaitable<Json> set_allowed_tools(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto tools = read_text_list_arg(args, "tools");
  if (auto bad = projects::find_invalid_tool_rule(tools)) {
    throw Error("Not an allowed tool rule: " + *bad);
  }
  projects::set_project_allowed_tools(app_state::project_list(state), project.id, std::move(tools));
  co_await restart_project_agent(state, project.id);
  co_return nullptr;
}

asio::awaitable<Json> set_model(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto model = read_optional_text_arg(args, "model");
  auto effort = read_optional_text_arg(args, "effort");
  projects::set_project_model(app_state::project_list(state), project.id, model, effort);
  if (state.stores) {
    account::put_setting(*state.stores, "defaultModel", model ? Json(*model) : Json(nullptr));
    account::put_setting(*state.stores, "defaultEffort", effort ? Json(*effort) : Json(nullptr));
  }
  co_await restart_project_agent(state, project.id);
  co_return nullptr;
}

asio::awaitable<Json> set_voice(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto voice_id = read_optional_text_arg(args, "voiceId");
  bool none = voice_id && *voice_id == "none";
  std::optional<Project> voice_project;
  if (voice_id) voice_project = app_state::project_list(state).find_project(*voice_id);
  std::optional<fs::path> voice_folder;
  if (voice_project) voice_folder = voice_project->path;
  projects::apply_voice_to_folder(project.path, voice_folder, none);
  projects::set_project_voice(app_state::project_list(state), project.id, voice_id);
  co_await restart_project_agent(state, project.id);
  std::string message = voice_project ? "Use voice " + voice_project->name
                        : none        ? "Write without a voice"
                                      : "Remove voice";
  auto commit = commit_in_background_pool(project, message);
  co_await std::move(commit);
  co_return nullptr;
}

asio::awaitable<Json> set_design_system(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto system_id = read_optional_text_arg(args, "systemId");
  fs::path target = project.path / "design-system";
  std::optional<Project> system;
  if (system_id) system = app_state::project_list(state).find_project(*system_id);
  // A design system chosen for itself is already in its own folder: nothing is deleted or copied.
  std::error_code same_ec;
  const bool itself = system && fs::equivalent(system->path, project.path, same_ec);
  if (system && !itself) {
    // The copy replaces the old design-system folder only once it is whole; a system whose
    // folder is that very folder is already in place.
    projects::replace_with_copy(system->path, target, projects::CopyKind::folder);
  } else if (!system) {
    // Beneath the project's handle: a link standing at design-system goes itself, never what it
    // points to.
    files::UserFolder::open(project.path, "").remove("design-system");
  }
  std::string message = system ? "Use design system " + system->name : "Remove design system";
  projects::set_project_design_system(app_state::project_list(state), project.id, system_id);
  co_await restart_project_agent(state, project.id);
  auto commit = commit_in_background_pool(project, message);
  co_await std::move(commit);
  co_return nullptr;
}

asio::awaitable<Json> set_codebase(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto source = read_optional_text_arg(args, "source");
  std::optional<projects::Codebase> codebase;
  if (source && !text::trim_white_space(*source).empty()) {
    auto fetch = fetch_code(state, *source);
    codebase = co_await std::move(fetch);
  }
  projects::set_project_codebase(app_state::project_list(state), project.id, std::move(codebase));
  co_await restart_project_agent(state, project.id);
  co_return nullptr;
}

// Fetches the linked code again; the running agent keeps going.
asio::awaitable<Json> update_codebase(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  if (!project.codebase) throw Error("this design has no linked code");
  auto fetch = fetch_code(state, project.codebase->source);
  projects::Codebase codebase = co_await std::move(fetch);
  projects::set_project_codebase(app_state::project_list(state), project.id, std::move(codebase));
  co_return nullptr;
}

// Copies a folder of the user's into the project's uploads folder; answers {path, note}, the
// note naming the files left out for their depth (null when none were).
asio::awaitable<Json> attach_folder(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  std::string path = read_path_arg(args, "path").string();
  auto work = [folder = project.path, path] { return pages::copy_attached_folder(folder, path); };
  auto op = core::run_blocking(std::move(work));
  pages::AttachedFolder copied = co_await std::move(op);
  Json out = Json::object();
  out["path"] = std::move(copied.path);
  out["note"] = copied.note ? Json(std::move(*copied.note)) : Json(nullptr);
  co_return out;
}

asio::awaitable<Json> get_chat(app_state::AppState& state, const Json& args) {
  std::string id = read_text_arg(args, "id");
  Json out = Json::array();
  for (auto& record : projects::read_chat_log(app_state::project_list(state), id)) {
    out.push_back(std::move(record));
  }
  co_return out;
}

// Starts the debounced watch of the project folder; files-changed follows its changes.
asio::awaitable<Json> watch_project(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  if (!state.watchers) throw Error("the watcher map is not set up");
  watcher::watch_project(*state.watchers, project.id, project.path);
  co_return Json();
}

// The agent goes first and for good (a start under way ends without one), then the dev server,
// the watcher and the entry; the answer waits for that start, so nothing of the agent runner works
// in the folder once the project is gone.
asio::awaitable<Json> remove_project(app_state::AppState& state, const Json& args) {
  Project project = read_project_arg(state, args);
  auto removing = take_out(state, project.id, [&] { app_state::project_list(state).remove_project_entry(project.id); });
  co_await std::move(removing);
  co_return nullptr;
}

}  // namespace

void register_project_commands(CommandTable& table) {
  table.add("list_projects", list_projects);
  table.add("create_project", create_project);
  table.add("discard_new_project", discard_new_project);
  table.add("open_folder", open_folder);
  table.add("duplicate_project", duplicate_project);
  table.add("rename_project", rename_project);
  table.add("set_starred", set_starred);
  table.add("set_language", set_language);
  table.add("set_references", set_references);
  table.add("set_design_system", set_design_system);
  table.add("set_allowed_tools", set_allowed_tools);
  table.add("set_voice", set_voice);
  table.add("set_model", set_model);
  table.add("set_codebase", set_codebase);
  table.add("update_codebase", update_codebase);
  table.add("get_chat", get_chat);
  table.add("remove_project", remove_project);
  table.add("watch_project", watch_project);
  table.add("attach_folder", attach_folder);
}

}  // namespace morvane::commands
