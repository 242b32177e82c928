// Comments: notes the user leaves on a design, kept per project as a list of JSON records. The
// core sets `id`, `time`, `resolved` (and `author` in a shared project) and passes every other key
// through untouched. An unshared project keeps its whole list in <app data>/comments/<id>.json; a
// shared one keeps one file per comment under .morvane/comments in the project folder, so
// comments travel with the shared repository. A shared list is sorted on loading and ids that two
// teammates both used are renumbered. Blocking file (and git configuration) work; the commands
// hold the project's lock around each read-modify-write.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_fwd.hpp"

namespace morvane::projects {
struct Project;
}

namespace morvane::pages {

namespace fs = std::filesystem;

// <data dir>/comments/<project id>.json; nothing without a data folder or for an id that can't be
// one file name.
std::optional<fs::path> local_comments_path(const fs::path& data_dir, const std::string& project_id);
// <project>/.morvane/comments for a shared project, nothing otherwise.
std::optional<fs::path> shared_comments_path(const projects::Project& project);

// The author part of a shared comment's file name: the first 39 ASCII letters, digits, "_" and
// "-" of the author (the caller falls back to "local" when it is empty).
std::string author_file_part(std::string_view author);
// <time>-<author part or "local">-<id>.json.
std::string comment_file_name(const Json& record);
// (time, author, id) by the reading rules: non-negative integers, else 0; a text author, else "".
std::tuple<std::uint64_t, std::string, std::uint64_t> comment_sort_key(const Json& record);
// The largest non-negative integer id, or nothing.
std::optional<std::uint64_t> max_comment_id(const std::vector<Json>& list);
// Removes every record whose id is the integer `id`.
void remove_comment_by_id(std::vector<Json>& list, std::uint64_t id);

// The project's list; never fails (what can't be read reads as no comments). A shared list is
// sorted and made free of repeated ids, and renumbered records are written back.
std::vector<Json> load_comments(const fs::path& data_dir, const projects::Project& project);
// Replaces the stored list. Throws Error ("no app data folder", or the file system's).
void save_comments(const fs::path& data_dir, const projects::Project& project,
                   const std::vector<Json>& list);
// The shared form of saving into the project's .morvane/comments (made when missing, never through
// a link): one file per record (unchanged files are left alone), then the files of records no
// longer in the list are removed; only regular *.json files that hold a JSON object are ever
// removed.
void write_comment_files(const projects::Project& project, const std::vector<Json>& list);

// The commands' work, each a whole read-modify-write under the project's lock.
Json add_comment(const fs::path& data_dir, const projects::Project& project, Json comment);
void update_comment(const fs::path& data_dir, const projects::Project& project, std::uint64_t id,
                    const Json& patch);
void delete_comment(const fs::path& data_dir, const projects::Project& project, std::uint64_t id);
Json list_comments(const fs::path& data_dir, const projects::Project& project);

// Moves an unshared project's comments into its shared comments folder (for the share command,
// once the project's `shared` is set). The local file goes when the move worked.
void move_comments_to_shared(const fs::path& data_dir, const projects::Project& project);

}  // namespace morvane::pages
