// Finding and installing the rendering engine, a headless Chromium shell.
//
// Where an engine comes from, in this order:
//   1. the engine installed by the program: a direct sub-folder of the renderer folder
//      (<local data>/renderer) holding "chrome-headless-shell";
//   2. the system's package: Debian's chromium-headless-shell, else chromium (not looked for when
//      the environment variable MORVANE_NO_SYSTEM_RENDERER is set, so tests reach step 3);
//   3. a download of the Chrome for Testing headless shell for "linux64", named in the public
//      version list, over https only, unpacked and moved into the renderer folder.
//
// Installations of all the program's processes keep out of each other's way through one lock
// file, ".installing" in the renderer folder: whoever creates it installs (holding a flock on it
// while it does), everyone else polls until it is gone, 300 s old, or an engine has appeared. A
// lock whose holder is gone (killed mid-download) is taken over at once, and its partial download
// deleted.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::render {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoSystemRendererVariable = "MORVANE_NO_SYSTEM_RENDERER";

// Receives the installation's progress texts, one at a time, in the installing task.
using InstallProgress = std::function<void(const std::string& line)>;

// The renderer folder: <local data>/renderer (relative "morvane/renderer" without a home
// folder). Creates nothing.
fs::path renderer_dir();

// The engine installed in the renderer folder, or nothing. Synchronous, never fails.
std::optional<fs::path> find_installed_renderer();
// The system's headless shell (or chromium), or nothing (always nothing while
// MORVANE_NO_SYSTEM_RENDERER is set).
std::optional<fs::path> find_system_renderer();
// The installed engine, else the system's.
std::optional<fs::path> find_renderer();

// The engine's executable, installing it first when none is found (waiting for an installation
// of another process or job when one runs). Errors: the installation's, or "the rendering engine
// couldn't be downloaded; check the connection and try again" after waiting in vain.
boost::asio::awaitable<fs::path> ensure_renderer();

// Downloads the current Stable build and installs it, whatever is installed already. Reports
// "Finding the latest Chrome for Testing…", "Downloading {file}", "Unpacking…" and, on success,
// "Rendering engine ready.". Takes no lock: callers hold the install lock (ensure_renderer and
// reinstall_renderer do).
boost::asio::awaitable<void> install_renderer(InstallProgress progress);

// The installation behind the command that (re)installs the engine on request: takes the install
// lock (waiting while another installation holds it), then runs install_renderer.
boost::asio::awaitable<void> reinstall_renderer(InstallProgress progress);

// The archive address for "linux64" in a version list, or nothing (no such build, or its address
// is not https).
std::optional<std::string> pick_archive_address(const Json& version_list);

}  // namespace morvane::render
