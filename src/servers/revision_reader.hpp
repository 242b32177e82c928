// Reading files straight from a project's git repository. Blocks: run it on the blocking pool.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace morvane::servers {

// The bytes of the file at `relative_path` ("/" separators) in the tree of `revision` (a commit
// hash, full or abbreviated, or anything the revision syntax accepts) of the repository whose
// working folder is `folder`. Nothing when any step fails. Keeps nothing open.
std::optional<std::string> read_file_at_revision(const std::filesystem::path& folder,
                                                 const std::string& revision,
                                                 const std::string& relative_path);

}  // namespace morvane::servers
