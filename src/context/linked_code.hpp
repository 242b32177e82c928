// Linked code: turning the source a user typed (a GitHub repository, another git URL or a local
// folder) into a folder on disk and the Codebase record the project keeps. GitHub repositories
// come as tarballs from the REST API (one branch and one subfolder may be named), other git URLs
// as a shallow clone, local folders are used in place. Copies live in the "code" folder of the
// application data folder, one per repository (and subfolder).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "projects/project.hpp"

namespace morvane::context {

namespace fs = std::filesystem;

// A remote source, parsed for one fetch.
struct CodeReference {
  std::string repo;                  // owner/repo for GitHub, else the normalised source
  std::optional<std::string> branch;  // GitHub only: the part after "tree"
  std::string subfolder;             // GitHub only; may be empty
  bool tarball = false;              // fetched through the GitHub tarball endpoint
  std::string folder_name;           // the copy's name in the code folder
  // What the record stores as its source: repo, then "/" and the subfolder when there is one.
  std::string stored_source() const;
};

// Parses a trimmed remote source. Throws Error "that path isn't allowed" (a "." or ".." segment
// in the subfolder) or "enter owner/repo, a git URL or a local folder" (also for a source whose
// copy would be named "." or "..").
CodeReference parse_code_reference(std::string_view trimmed);

// A depth-1 clone of the remote's default branch of `url` into the existing empty folder
// `destination`, with the git program (libgit2 1.5 has no shallow clones): run without a shell,
// the address after "--", no prompts and no credentials (credential helpers and askpass off), and
// only the https, ssh and git transports (local paths, file://, http and remote helpers are
// refused by git). Under the loopback-only demand of the endpoint configuration, an address of
// another host is refused first ("only loopback connections are allowed"). Throws Error with
// git's own reason ("repository '…' does not exist", "transport 'file' not allowed"), or "the
// clone took too long" after 10 minutes. Blocking: run it on the blocking pool. The one shallow
// clone of the program: linked code and every other caller use this function.
void shallow_clone_repo(const std::string& url, const fs::path& destination);

// Fetches the code of `source` (trimmed first) into `code_folder` and answers its record with the
// code map. Local folders (absolute, or "~/..." below the home folder) are used in place. Throws
// Error with the user-facing texts ("couldn't fetch the code" and the like).
boost::asio::awaitable<projects::Codebase> fetch_codebase(std::string source, fs::path code_folder);

// Unpacks the gzip-compressed tar archive at `archive` into `target`: each entry's first path
// component (the archive's top folder) is dropped, and so are empty and "." components; entries
// with an absolute path or a ".." component are left out, and so are links and everything else
// that is neither a file nor a folder; with a subfolder only the entries below it are written.
// Read as a stream (memory stays flat whatever the size); the files are written by our own code. Answers the number of
// entries written. Throws Error on a read error of the archive. Blocking.
std::size_t unpack_code_tarball(const fs::path& archive, const fs::path& target,
                                std::string_view subfolder);

}  // namespace morvane::context
