// The agent's command line, the one line format in which chat messages enter it, and the start
// of the agent process of a project.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_table.hpp"
#include "projects/project.hpp"


namespace morvane::agent {

struct AgentServices;

namespace fs = std::filesystem;

// Above this size the prompt and the subagent definition go to the agent as files: the system
// limits one argument to 128 KiB.
inline constexpr std::size_t kLongArgument = 100 * 1024;

// What the command line carries besides the project record.
struct CommandLineParts {
  std::string system_prompt;               // passed inline ...
  std::optional<fs::path> system_prompt_file;  // ... or, when set, as this file
  std::string agents_json;                 // the subagent definition inline ...
  std::optional<fs::path> agents_file;     // ... or, when set, as this file
  std::optional<std::string> mcp_config;   // the tool-server configuration, when known
  std::optional<fs::path> guides_folder;
  std::optional<std::string> default_model;   // the settings defaultModel / defaultEffort
  std::optional<std::string> default_effort;
  std::vector<fs::path> reference_folders;    // folders of the existing referenced projects
};

// The arguments after the program name. The project's own tool rules follow the built-in ones
// inside the one --allowedTools list (before --setting-sources, which would end that list).
std::vector<std::string> agent_arguments(const projects::Project& project,
                                         const CommandLineParts& parts);

// {"designer":{"description":...,"prompt":preamble+prompt,"model":"inherit"}}, compact.
std::string subagent_definition(std::string_view preamble, std::string_view system_prompt);
// {"mcpServers":{"morvane":{"command":exe,"args":["--mcp","--preview",addr,"--dir",folder]}}}.
std::string tool_server_config(const std::string& executable, const std::string& preview_address,
                               const std::string& project_folder);
// One chat message as the agent reads it: compact JSON and a line feed.
std::string user_message_line(std::string_view text);

// The path of this program's executable, or nothing.
std::optional<fs::path> own_executable();

// What one agent start needs besides the process: the project record as it was read, the command
// line's parts and the files it names.
struct AgentStart {
  projects::Project project;
  CommandLineParts parts;
  std::shared_ptr<void> files;  // the folder of the files the command line names, if any
};

// Throws Error "the folder of "<name>" is missing: <path>" (or "… is not a folder any more: …")
// when the project's folder is not there: no agent is started in a folder that is gone.
void check_project_folder(const projects::Project& project);

// The file work of an agent start: the guides folder brought up to date, the system prompt built
// from the project's files, long texts written to files. Blocking; run it on the blocking pool and
// never under a lock that other projects share. Throws Error "unknown project", the missing
// folder's error (check_project_folder), or "could not start <program>" with the cause.
AgentStart prepare_agent_start(const AgentServices& state, const std::string& project_id);

// Starts the prepared agent (under the caller's lock of the running agents) and its two output
// readers. Throws Error "could not start <program>" with the cause, or the missing folder's error
// when the folder went since the start was prepared.
RunningAgent launch_agent(const AgentServices& state, const std::string& project_id, AgentStart start);

}  // namespace morvane::agent
