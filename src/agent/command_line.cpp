/*
 * Turns a stored project into a running agent process in two steps. prepare_agent_start does the
 * file work and gathers what the command line needs into an AgentStart; launch_agent then builds
 * the arguments from it, spawns the child and starts the readers of its two output streams. The
 * start owns the temporary folder its arguments may name, and that ownership passes on to the
 * RunningAgent, so the files last as long as the record. The JSON builders and agent_arguments
 * only compute values, and user_message_line frames what is later written to the child's standard
 * input.
 */
#include "agent/command_line.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include "core/paths.hpp"
#include "account/stores.hpp"
#include "agent/guides.hpp"
#include "agent/output_reader.hpp"
#include "account/program_location.hpp"
#include "agent/system_prompt.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "servers/preview_server.hpp"

namespace morvane::agent {

namespace {

// The main agent reads this text when it decides whether to hand work to the subagent, so its
// wording affects behaviour.
constexpr std::string_view kDesignerDescription =
    "Builds one design direction as its own page, in parallel with other designers. Give it a "
    "complete brief: the shared content, its direction and the file to write.";

// Allowed for both kinds of project. The Bash rules match by command prefix, so outside a folder
// project only ls and three git subcommands are pre-approved here.
const std::vector<std::string_view> kBaseToolRules = {
    "WebFetch", "WebSearch", "Skill", "ToolSearch", "Agent", "Artifact", "ArtifactComments",
    "DesignSync", "Bash(ls:*)", "Bash(git status:*)", "Bash(git diff:*)", "Bash(git log:*)"};

// Added for folder projects only; the wide git rule here then covers the three narrow ones above.
const std::vector<std::string_view> kFolderToolRules = {
    "Bash(git:*)", "Bash(gh:*)", "Bash(npm:*)", "Bash(npx:*)", "Bash(pnpm:*)", "Bash(yarn:*)",
    "Bash(bun:*)", "Bash(node:*)", "Bash(cargo:*)", "Bash(python3:*)", "Bash(rg:*)", "Bash(grep:*)"};

// Read-only access to a folder: the agent may read it (--add-dir) but never edit it.
void add_read_only_folder(std::vector<std::string>& args, const fs::path& folder) {
  args.push_back("--add-dir");
  args.push_back(folder.native());
  args.push_back("--disallowedTools");
  args.push_back("Edit(/" + paths::path_text(folder) + "/**)");
}

// A private folder (mode 0700) for the files of one agent start, removed with its record.
std::shared_ptr<files::TempDir> start_files() {
  return std::make_shared<files::TempDir>("morvane-agent-");
}

}  // namespace

// Order matters, because --allowedTools takes every following value up to the next option. Parts
// that are absent add no option at all, which leaves the choice to the agent program.
std::vector<std::string> agent_arguments(const projects::Project& project,
                                         const CommandLineParts& parts) {
  std::vector<std::string> args = {"-p",
                                   "--input-format", "stream-json",
                                   "--output-format", "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--permission-mode", "acceptEdits"};
  // Exactly one form is used. When the file is set, prepare_agent_start has left system_prompt
  // empty.
  if (parts.system_prompt_file) {
    args.push_back("--append-system-prompt-file");
    args.push_back(parts.system_prompt_file->native());
  } else {
    args.push_back("--append-system-prompt");
    args.push_back(parts.system_prompt);
  }
  args.push_back("--agents");
  args.push_back(parts.agents_file ? parts.agents_file->native() : parts.agents_json);
  args.push_back("--allowedTools");
  for (auto rule : kBaseToolRules) args.emplace_back(rule);
  // Permits every tool of the server registered under the key "morvane" in tool_server_config; the
  // two names must stay the same or its tools lose their permission.
  args.push_back("mcp__morvane");
  bool folder = project.kind == projects::Kind::folder;
  if (folder) {
    for (auto rule : kFolderToolRules) args.emplace_back(rule);
  }
  // The project's own rules belong to the same list; after --setting-sources they would be
  // stray arguments that the agent drops.
  for (const auto& rule : project.allowed_tools) args.push_back(rule);
  // Limits the agent to the user's own settings, so settings files inside the project's directory
  // are not loaded. Folder projects keep the default sources.
  if (!folder) {
    args.push_back("--setting-sources");
    args.push_back("user");
  }
  if (parts.mcp_config) {
    args.push_back("--mcp-config");
    args.push_back(*parts.mcp_config);
  }
  if (parts.guides_folder) {
    args.push_back("--add-dir");
    args.push_back(parts.guides_folder->native());
  }
  // The project's choice wins over the application default; with neither, no --model is passed.
  // Effort follows the same rule.
  if (auto model = project.model ? project.model : parts.default_model) {
    args.push_back("--model");
    args.push_back(*model);
  }
  if (auto effort = project.effort ? project.effort : parts.default_effort) {
    args.push_back("--effort");
    args.push_back(*effort);
  }
  for (const auto& folder_path : parts.reference_folders) add_read_only_folder(args, folder_path);
  if (project.codebase) add_read_only_folder(args, project.codebase->path);
  // Continues the stored conversation; without a session id the agent begins a new one.
  if (project.session_id) {
    args.push_back("--resume");
    args.push_back(*project.session_id);
  }
  return args;
}

// The designer gets the preamble followed by the whole system prompt, so this JSON can be too long
// for an argument even when the prompt alone is not.
std::string subagent_definition(std::string_view preamble, std::string_view system_prompt) {
  Json designer = Json::object();
  designer["description"] = kDesignerDescription;
  std::string prompt(preamble);
  prompt += system_prompt;
  designer["prompt"] = std::move(prompt);
  designer["model"] = "inherit";
  Json out = Json::object();
  out["designer"] = std::move(designer);
  return json::compact(out);
}

std::string tool_server_config(const std::string& executable, const std::string& preview_address,
                               const std::string& project_folder) {
  Json server = Json::object();
  server["command"] = executable;
  server["args"] = Json::array({"--mcp", "--preview", preview_address, "--dir", project_folder});
  Json servers = Json::object();
  servers["morvane"] = std::move(server);
  Json out = Json::object();
  out["mcpServers"] = std::move(servers);
  return json::compact(out);
}

// One message is one line. JSON escapes a newline inside the text as \n, so the only raw newline
// is the one appended at the end, which tells the agent the message is complete.
std::string user_message_line(std::string_view text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::string(text);
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = Json::array({std::move(item)});
  Json line = Json::object();
  line["type"] = "user";
  line["message"] = std::move(message);
  std::string out = json::compact(line);
  out += '\n';
  return out;
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  fs::path p = paths::own_executable(ec);
  if (ec) return std::nullopt;
  return p;
}

void check_project_folder(const projects::Project& project) {
  std::error_code ec;
  if (fs::is_directory(project.path, ec)) return;
  // Looks at the path itself without following a link: a link whose target is gone counts as
  // there, giving "is not a folder any more". A path that can't be examined is reported as
  // missing.
  const bool there = fs::symlink_status(project.path, ec).type() != fs::file_type::not_found && !ec;
  throw Error("the folder of \"" + project.name + "\" " + (there ? "is not a folder any more" : "is missing") +
              ": " + paths::path_text(project.path));
}

// Works on a copy of the project, so a setting changed after this point is not in the start; it
// has to be prepared again to carry it. Throws when the project is unknown, its folder is unusable
// or a file can't be written.
AgentStart prepare_agent_start(const AgentServices& state, const std::string& project_id) {
  if (!state.projects) throw Error("unknown project");
  auto found = state.projects->find_project(project_id);
  if (!found) throw Error("unknown project");
  AgentStart start;
  start.project = *found;
  const projects::Project& project = start.project;
  CommandLineParts& parts = start.parts;
  // Before anything is written for the start (the guides, a voice copied into the folder).
  check_project_folder(project);

  auto guides = write_agent_guides(state.data_dir);
  std::string prompt = build_system_prompt(state, project, guides);
  std::string_view preamble = designer_preamble();

  parts.guides_folder = guides;
  parts.agents_json = subagent_definition(preamble, prompt);
  std::shared_ptr<files::TempDir> folder;
  // Each text is measured separately, and the folder is created only if at least one is too long.
  // An exception further down drops the last owner of the folder, which removes it.
  if (prompt.size() > kLongArgument || parts.agents_json.size() > kLongArgument) {
    try {
      folder = start_files();
      if (prompt.size() > kLongArgument) {
        parts.system_prompt_file = folder->path() / "system-prompt.md";
        files::write_file_atomic(*parts.system_prompt_file, prompt, 0600);
      }
      if (parts.agents_json.size() > kLongArgument) {
        parts.agents_file = folder->path() / "agents.json";
        files::write_file_atomic(*parts.agents_file, parts.agents_json, 0600);
      }
    } catch (const std::exception& e) {
      throw Error("could not start " + account::resolve_agent_executable().program.string(),
                  {error_text(e)});
    }
  }
  // Runs after the last use of the prompt, since the move empties it. Together with the next line
  // it leaves each text in one place, either inline or in its file.
  if (!parts.system_prompt_file) parts.system_prompt = std::move(prompt);
  if (parts.agents_file) parts.agents_json.clear();

  // Without a known path to the running program the agent still starts, but with no tool server.
  if (auto exe = own_executable()) {
    parts.mcp_config = tool_server_config(paths::path_text(*exe),
                                          servers::ensure_preview_server(project.id),
                                          paths::path_text(project.path));
  }
  if (state.stores) {
    parts.default_model = account::setting(*state.stores, "defaultModel");
    parts.default_effort = account::setting(*state.stores, "defaultEffort");
  }
  // A reference to a project that is no longer in the list is skipped and doesn't fail the start.
  for (const auto& id : project.references) {
    if (auto ref = state.projects->find_project(id)) parts.reference_folders.push_back(ref->path);
  }
  start.files = std::move(folder);
  return start;
}

// Does not touch `running`: the caller receives the record and has to enter it there. Needs
// state.agents to be set, and throws if the child can't be spawned.
RunningAgent launch_agent(const AgentServices& state, const std::string& project_id,
                          AgentStart start) {
  const projects::Project& project = start.project;
  const CommandLineParts& parts = start.parts;
  const account::AgentLookup& lookup = account::resolve_agent_executable();
  core::ChildOptions opt;
  opt.argv.push_back(lookup.program.native());
  for (auto& a : agent_arguments(project, parts)) opt.argv.push_back(std::move(a));
  opt.cwd = project.path;
  opt.env_set = {{"PATH", lookup.child_path}};
  opt.stdin_mode = opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
  opt.die_with_parent = true;
  opt.kill_on_drop = true;

  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(opt);
  } catch (const std::exception& e) {
    // The folder went after the start was prepared: that is the cause, not the agent program.
    check_project_folder(project);
    throw Error("could not start " + lookup.program.string(), {error_text(e)});
  }
  auto table = state.agents;
  // Noted right after the spawn, so the end of the program can reach this process group even
  // before a record for it exists.
  table->note_started(child.pid());
  // fetch_add returns the value before the increment: the first agent gets 0, the next 1. Readers
  // carry this number, so output of an older agent can be told from that of its successor.
  std::uint64_t generation = table->start_counter.fetch_add(1);
  // Before its readers run: what they read is wanted until the record is let go.
  table->own(generation);

  ReaderContext ctx = reader_context(state, project_id);
  core::spawn_detached(core::io(), agent_stdout_reader(ctx, child, generation),
                       "the agent's output reader");
  core::spawn_detached(core::io(), agent_stderr_reader(ctx, child, generation),
                       "the agent's error reader");

  // The record starts out not busy and without background tasks, as no message has been written
  // yet.
  RunningAgent agent;
  agent.child = std::move(child);
  agent.generation = generation;
  agent.files = std::move(start.files);
  return agent;
}

}  // namespace morvane::agent
