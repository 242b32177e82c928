// How the pages room touches the disk: whole-file reads of page text, whole-file writes that are
// crash-safe and keep the file's permissions, free names taken exclusively, and the per-project
// lock that serialises read-modify-write cycles of one project's comments, tweaks and pages.
#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/user_folder.hpp"

namespace morvane::pages {

namespace fs = std::filesystem;

// The most a page or tweaks.json is read: a teammate's file in a shared project may be anything.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{64} << 20;

// Whether a character separates the parts of a name a request gives ("/" or "\\").
inline bool is_separator(char c) { return c == '/' || c == '\\'; }
// Whether a character is an ASCII letter (a drive letter, as in "C:").
inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The whole file as UTF-8 text, read only as a regular file, not through a link, and at most
// kMaxTextFileBytes (UserFolder::read in the path's folder as the caller names it). Throws Error
// "couldn't read <path>" with the reason, or with "the file isn't valid UTF-8 text".
std::string read_text_file(const fs::path& path);

// Replaces the file's contents crash-safely (UserFolder::write). An existing regular file keeps
// its permission bits; a new file, or one put where a link stood, gets 0644.
// Throws Error with the system's reason; the old file is then untouched.
void write_whole_file(const fs::path& path, std::string_view data);

// Saves `data` as a new file under the first free name that `name_for(n)` gives for n = 1, 2,
// 3, ... in `folder` and answers its path: the bytes are written and synced under the program's
// temporary name first, which then takes the free name with a rename that never replaces what
// stands there (UserFolder::rename_into_free). A crash leaves no empty or partial file under a
// user's name. Throws Error "couldn't write <name>" or "couldn't save <name>" with the reason.
fs::path save_as_free_file(const fs::path& folder, const std::function<std::string(int)>& name_for,
                           std::string_view data);

// The project's folder as the one room's handle: every page, tweaks and upload file below it is
// read and written beneath it, never through a link on the way, and errors name the file
// relative to the project ("couldn't read decks/a.html: it is a link").
files::UserFolder open_project_folder(const fs::path& project_folder);

// The handle forms of the three above: `name` is relative to `folder` ("decks/a.html").
std::string read_text_file(const files::UserFolder& folder, std::string_view name);
void write_whole_file(const files::UserFolder& folder, std::string_view name, std::string_view data);
// Answers the name taken in `folder`.
std::string save_as_free_file(const files::UserFolder& folder, const std::function<std::string(int)>& name_for,
                              std::string_view data);

// The lock of one project's read-modify-write cycles (comments, tweaks, page rewrites). Held only
// around blocking work, never across a co_await. Lives for the whole run.
std::mutex& project_lock(const std::string& project_id);

}  // namespace morvane::pages
