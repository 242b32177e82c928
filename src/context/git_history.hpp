// Read-only views of a project's repository: the latest commits, and a summary of the branch,
// the changed files and the remote "origin". Both block and never fail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::context {

struct Commit {
  std::string hash;     // first 7 hex digits
  std::string subject;  // the summary; empty when missing or not UTF-8
  std::uint64_t time = 0;  // committer time, seconds since the epoch
  std::string author;   // author's name; empty when not UTF-8
};

struct Info {
  std::optional<std::string> branch;
  std::uint64_t changed = 0;
  std::optional<std::string> remote;
};

// The newest `limit` commits reachable from HEAD, in date order with every child before its
// parents. Empty for no repository, an unborn branch or a walk that cannot be set up.
std::vector<Commit> git_history(const std::filesystem::path& folder, std::size_t limit);
Json history_to_json(const std::vector<Commit>& commits);

// Branch short name ("HEAD" when detached), number of status entries (untracked files counted
// one by one, ignored ones left out), URL of "origin". Throws Error "couldn't read the project's
// changes" with git's cause when the repository's status can't be read (a folder that is no
// repository answers nothing, 0 and nothing).
Info read_git_info(const std::filesystem::path& folder);
Json serialize_git_info(const Info& info);

}  // namespace morvane::context
