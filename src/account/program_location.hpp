// Where the agent program is and the PATH its processes get: worked out once per process.
#pragma once
#include <filesystem>
#include <string>

namespace morvane::account {

struct AgentLookup {
  std::filesystem::path program;  // the executable to start
  std::string child_path;         // the PATH value of every agent process
};

// ~/.local/bin/claude when that file exists, else `claude` found along PATH, else
// ~/.local/bin/claude anyway (an installation there then works without a restart). The child
// PATH is ours with ~/.local/bin appended unless it is already an entry; it never gets an empty
// entry. Computed on first use; concurrent first callers wait for the one computation.
const AgentLookup& resolve_agent_executable();

}  // namespace morvane::account
