/*
 * Works out once where the `claude` program is and which PATH its processes get, and hands every
 * caller the same static result.
 */
#include "account/program_location.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/child_process.hpp"
#include "core/paths.hpp"

namespace morvane::account {

const AgentLookup& resolve_agent_executable() {
  static const AgentLookup lookup = [] {
    const char* env = std::getenv("PATH");
    std::string path = env != nullptr ? env : "";
    auto home = paths::home_dir();
    std::filesystem::path bin = home ? *home / ".local" / "bin" : std::filesystem::path(".local/bin");
    AgentLookup out;
    out.child_path = core::append_path_entry(path, bin.string());
    out.program = bin / "claude";
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while a directory or a
    // dangling link leads to the PATH search.
    bool there = ::stat(out.program.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!there) {
      if (auto found = core::find_program("claude", out.child_path)) out.program = *found;
    }
    return out;
  }();
  return lookup;
}

}  // namespace morvane::account
