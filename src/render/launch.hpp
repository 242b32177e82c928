// The parts of a browser launch that tests look at.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace morvane::render {

// The browser's command line: the executable, the arguments in their order, "about:blank" last.
// `as_root` adds --no-sandbox, without which Chromium refuses to run as root; `frame_control`
// the switches that let a page be created under its caller's frame control.
std::vector<std::string> browser_arguments(const std::filesystem::path& executable,
                                           const std::filesystem::path& profile_dir, bool as_root,
                                           bool frame_control = false);

// A new private profile folder (mode 0700) in the system's temporary folder, named
// "morvane-chrome-{nanoseconds since 1970}-{six random letters or digits}", holding the owner file
// that names this process. It is built under the program's recorded temporary name with its owner
// file and only then renamed to that name, so a folder under a profile name always names its
// maker, and what a kill leaves is removed by the next start's clean-up of temporaries. Throws
// Error.
std::filesystem::path make_profile_dir();

// The file in a profile folder that names the process that made it: "{pid} {start time}\n", the
// start time as /proc/{pid}/stat gives it (clock ticks since boot), so that a process that got
// the same pid later is not taken for the owner.
inline constexpr std::string_view kProfileOwnerFile = "morvane-owner";
// The file in a profile folder that names the browser started on it, in the same form: the
// browser leads a process group of its own (its helpers are in it), so that a sweep can end what
// is left of it before it deletes the folder.
inline constexpr std::string_view kProfileBrowserFile = "morvane-browser";

// Deletes a profile folder whole, trying again for up to `limit` while it can't: another thread
// may be deleting the same folder at the same moment (a session that ends as the program ends),
// which makes one pass stop at an entry the other took, and a browser helper that is still
// exiting may add one more file. The folder leaves its name first (exchanged for a stand-in that
// names this process, under a recorded temporary name), so a kill while it is deleted leaves
// nothing that isn't provably the program's. Links inside go as links. Returns whether the folder
// is gone. Never fails.
bool remove_profile_dir(const std::filesystem::path& dir,
                        std::chrono::milliseconds limit = std::chrono::seconds(2)) noexcept;

// Deletes the profile folders ("morvane-chrome-*") in `temp_dir` (default: the system's temporary
// folder) that belong to this user and whose owner process no longer runs: left behind by a
// starter that was killed before it could delete them. What still runs of the folder's browser
// (its helpers outlive a browser killed with its starter by a moment, and write into the folder
// as they end) is ended first, so nothing brings the folder back once it is gone. A folder
// without an owner file (or with one in another form) only looks like one of the program's and is
// left alone, as are folders of running owners, other users' folders and links; nothing is
// followed out of the folder. Returns how many were deleted. Never fails.
std::size_t remove_orphaned_profiles(const std::filesystem::path& temp_dir = {});

// For the end of the program: kills every browser this process launched that still runs (their
// sessions may be in the middle of a job on another thread) and deletes their profile folders, so
// that nothing of them outlives the program or waits for the next start's clean-up. It runs at the
// process's normal exit (the first launch sets that up); a mode that ends otherwise calls it when
// nothing will render again. A second call does nothing more. Never fails.
void end_browsers_at_exit() noexcept;

// The start time of a running process as /proc/{pid}/stat gives it; nothing when it doesn't run.
std::optional<unsigned long long> process_start_time(pid_t pid);

}  // namespace morvane::render
