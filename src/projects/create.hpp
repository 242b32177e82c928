// Bringing projects into the registry and giving them folders: ids, new project folders, joined
// shared projects, folder copies, look-ups in a project list, and GitHub download explanations.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/user_folder.hpp"
#include "projects/project.hpp"

namespace morvane::projects {

class ProjectRegistry;

// The id of a project made at `time`: the slug of the name, "-", the time in lower-case hex.
std::string project_id(std::string_view name, std::uint64_t time);
// The time in lower-case hexadecimal, without prefix or padding.
std::string hex_time(std::uint64_t time);

// The last component of a path (trailing separators ignored); empty for the root.
std::string last_component(const std::string& path);

// Makes a new empty project: a fresh folder under the projects folder ("Design Systems" for
// systems, "Voices" for voices) named after the slug (slug-2, slug-3, ... when taken; the last
// component is made with mkdir, so concurrent makes never share a folder), and its record added
// to the registry, which notes it as just made (see discard_made_project). When the record can't be
// added, the folder is removed again. Throws the file system's Error, or the registry's.
Project make_project(ProjectRegistry& registry, const std::string& name, Kind kind,
                     std::optional<Codebase> codebase);

// Takes back a project that make_project made in this run and that no message has reached yet
// (a create that failed after its folder was made): its record and its chat files leave the
// registry and the folder make_project made is deleted with everything in it. Any other project
// (opened, joined, built in, made in an earlier run, or already written to by the agent) is
// refused with Error, and nothing is touched. Throws the file system's Error.
void discard_made_project(ProjectRegistry& registry, const std::string& id);
// The two steps of discard_made_project, for a caller that must know the project may go before it
// ends what works in it: take_made_project ends the mark and answers the folder (refusing, with
// the same Error and nothing touched, a project that may not be taken back); remove_made_project
// then takes the record and deletes that folder.
fs::path take_made_project(ProjectRegistry& registry, const std::string& id);
void remove_made_project(ProjectRegistry& registry, const std::string& id, const fs::path& folder);

// Makes a new project whose folder is whole before it appears: `fill` writes everything into a
// temporary folder beside the final one, which is then renamed to the first free name (as
// make_project picks it), and only then is the record (with `builtin` as given) added. A crash or
// a failing `fill` leaves no record and no half-filled folder under a project's name (the
// temporary one is removed, or start-up removes it). Throws fill's Error, the file system's or
// the registry's.
Project make_filled_project(ProjectRegistry& registry, const std::string& name, Kind kind, bool builtin,
                            const std::function<void(const fs::path&)>& fill);

// The record of a joined shared project (kind design, `shared` set), added to the registry.
Project new_project_record(ProjectRegistry& registry, const std::string& name,
                           const fs::path& folder, const std::string& repo);

// The local folder for a joined repository: its name after the last "/" without leading
// "morvane-" prefixes, made free under the projects folder. Creates nothing.
fs::path shared_project_folder(const fs::path& projects_folder, std::string_view repo);

// Copies a folder tree, leaving out dot-names (the program's temporary names among them), links,
// anything that is neither a file nor a folder (FIFOs, sockets, devices), .html pages and
// node_modules. Each file is written under a temporary name and renamed into place (a link at a
// target is replaced, never written through); all are synced together once the copy is done.
// Throws the first file-system Error; what was copied stays.
void copy_folder(const fs::path& source, const fs::path& target);
// The same, leaving out only dot-names, links and what is neither a file nor a folder.
void copy_folder_tree(const fs::path& source, const fs::path& target);
// The same into a folder already open (the fresh folder of a replacement, say): its files go into
// that folder's sync batch when it has one.
void copy_folder_tree(const fs::path& source, const files::UserFolder& target);

// How replace_with_copy copies: copy_folder's rules or copy_folder_tree's.
enum class CopyKind { folder, tree };

// Replaces the folder `target` as a whole with a copy of `source`: the copy is built under a
// temporary name beside the target and swapped in once whole (files::replace_folder), so the old
// folder stays until then and a crash or a failed copy leaves it as it was. When the target lies
// inside the source, the walk passes over it. Answers false, changing nothing, when the source is
// the target itself; throws Error "<source> lies inside <target>, the folder it would replace"
// when the source lies inside the target (replacing would delete it); otherwise the copy's Error.
bool replace_with_copy(const fs::path& source, const fs::path& target, CopyKind kind);
// Throws that Error when `source` lies inside `target` (links resolved), so a folder about to be
// replaced by a copy of something inside it is left as it is.
void require_source_outside(const fs::path& source, const fs::path& target);
// The copy of a whole project folder (top_level) or of a folder inside one: dot-names and links
// are left out at every depth; with top_level also "uploads" and "node_modules" directly in the
// source.
void copy_tree(const fs::path& source, const fs::path& target, bool top_level);
// The same from a folder already open into one already open, both walked beneath their handles.
// Into a folder being built (the fresh folder of files::UserFolder::replace_folder or
// build_into_free) the files are written in place and synced once with the build, not each with a
// temporary and a sync of its own.
void copy_tree(const files::UserFolder& source, const files::UserFolder& target, bool top_level);

// Paths compared component by component (repeated and trailing separators do not matter).
std::optional<Project> find_project_by_path(std::vector<Project> projects, const fs::path& path);
std::optional<Project> find_shared_project(std::vector<Project> projects, std::string_view repo);
std::optional<Project> find_system_project(std::vector<Project> projects);

// The user-facing explanation of a failed GitHub code download, or nothing.
std::optional<std::string> explain_github_error(std::string_view body, std::string_view repo,
                                                bool signed_in);

}  // namespace morvane::projects
