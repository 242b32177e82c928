// Starting a fresh headless browser and connecting to its page.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/user_folder.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/websocket_client.hpp"
#include "render/devtools_endpoint.hpp"
#include "render/install.hpp"
#include "render/launch.hpp"
#include "render/session_state.hpp"

namespace morvane::render {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// How long a started browser may take to open its DevTools port and page.
constexpr auto kStartLimit = std::chrono::seconds(30);
// How long the teardown waits for the killed browser's processes to be gone.
constexpr auto kReapLimit = std::chrono::seconds(3);
// The name every profile folder begins with.
constexpr std::string_view kProfilePrefix = "morvane-chrome-";

// "{pid} {start time}\n" of this process, as the owner file holds it.
std::string own_process_text() {
  const pid_t self = ::getpid();
  auto start = process_start_time(self);
  if (!start) throw Error("could not read this process's start time");
  return std::to_string(self) + " " + std::to_string(*start) + "\n";
}

// Writes a small file of the program's own into the profile folder `folder` (beneath `at`, never
// through a link): the folder is private (0700) and the name new (O_EXCL), so the file is written
// in place, without a temporary (whose making waits on the process's start-up clean-up). Throws
// "couldn't write <name>" with the system's reason.
void write_profile_file(int at, const fs::path& folder, std::string_view name, std::string_view text) {
  const std::string leaf(name);
  const int dir = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int fd = dir < 0 ? -1 : ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : files::write_fully(fd, text);
  if (fd >= 0) ::close(fd);
  if (dir >= 0) ::close(dir);
  if (err != 0) throw Error("couldn't write " + leaf, {os_error_text(err)});
}

// Six letters or digits nobody can predict, for a profile folder's name.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("could not create a temporary folder", {os_error_text(errno)});
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % 62];
  return out;
}

// Kills the browser's whole process group and waits, bounded, until the browser is reaped and
// no process of its group still runs, so that nothing recreates files in the profile folder
// while it is deleted.
void kill_and_reap(core::ChildProcess& child) {
  const pid_t group = child.pid();
  child.kill(SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!reaped) reaped = child.try_wait().has_value();
    if (reaped && !core::process_group_running(group)) return;
    // Helpers of the browser that were between fork and exec when the group was killed.
    if (reaped) ::kill(-group, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The profile folders of the browsers this process launched that have not been ended yet, with
// each browser's process group: what end_browsers_at_exit ends. A folder is made and its browser
// started under the lock, so the end of the program sees every folder with its browser, and no
// launch starts after it.
struct LiveBrowsers {
  std::mutex mutex;
  bool ending = false;
  std::map<fs::path, pid_t> folders;
};

LiveBrowsers& live_browsers() {
  static LiveBrowsers* live = new LiveBrowsers();  // never destroyed: used up to the very end
  return *live;
}

// Takes a browser whose folder is gone off the list.
void forget_live_browser(const fs::path& profile_dir) noexcept {
  auto& live = live_browsers();
  std::lock_guard lock(live.mutex);
  live.folders.erase(profile_dir);
}

// Makes the state's profile folder and starts the browser on it, both noted as live.
core::ChildProcess start_noted_browser(RenderingSession::State& state, const fs::path& executable,
                                       bool frame_control) {
  auto& live = live_browsers();
  std::lock_guard lock(live.mutex);
  if (live.ending) throw Error("couldn't start the rendering engine", {"the program is ending"});
  // Whatever way the process ends normally, the browsers still running end with it (a kept
  // thumbnail browser, a render on another thread); a mode that ends with _Exit calls it itself.
  static const bool exit_hook = std::atexit(+[] { end_browsers_at_exit(); }) == 0;
  (void)exit_hook;
  state.profile_dir = make_profile_dir();
  live.folders[state.profile_dir] = 0;
  state.forget_browser = [dir = state.profile_dir] { forget_live_browser(dir); };
  core::ChildOptions options;
  options.argv = browser_arguments(executable, state.profile_dir, ::geteuid() == 0, frame_control);
  options.die_with_parent = true;
  options.kill_on_drop = true;
  core::ChildProcess child;
  try {
    child = core::ChildProcess::spawn(options);
  } catch (const Error& e) {
    throw Error("couldn't start the rendering engine " + executable.string(), {e.message()});
  }
  live.folders[state.profile_dir] = child.pid();
  // For a sweep after this process's end: the browser's group, to end before the folder goes.
  if (auto start = process_start_time(child.pid())) {
    try {
      write_profile_file(AT_FDCWD, state.profile_dir, kProfileBrowserFile,
                         std::to_string(child.pid()) + " " + std::to_string(*start) + "\n");
    } catch (const Error& e) {
      report_error("couldn't note the rendering engine in its profile folder", e.message());
    }
  }
  return child;
}

std::size_t sweep_profiles(const fs::path& temp_dir, bool own);

}  // namespace

void end_browsers_at_exit() noexcept {
  auto& live = live_browsers();
  std::lock_guard lock(live.mutex);
  live.ending = true;
  for (const auto& entry : live.folders) {
    if (entry.second > 0) ::kill(-entry.second, SIGKILL);
  }
  // Nothing of a browser may still write into its folder while it is deleted (bounded wait).
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  for (const auto& entry : live.folders) {
    while (entry.second > 0 && core::process_group_running(entry.second) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    remove_profile_dir(entry.first);
  }
  live.folders.clear();
  // Any folder of this process that is left (one whose session gave up deleting it, or that is on
  // no list for another reason) goes too, what runs of its browser first: nothing of this
  // process's browsers outlives it.
  try {
    sweep_profiles({}, true);
  } catch (...) {
    report_error("couldn't delete the rendering engine's profile folders");
  }
}

std::vector<std::string> browser_arguments(const fs::path& executable, const fs::path& profile_dir,
                                           bool as_root, bool frame_control) {
  std::vector<std::string> argv = {
      executable.string(),
      "--headless=new",
      "--remote-debugging-port=0",
      "--user-data-dir=" + profile_dir.string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--hide-scrollbars",
      "--force-color-profile=srgb",
      // A page's cookies and storage stay in memory: every session starts from an empty folder
      // and deletes it at its end, and the databases it would otherwise keep there each sync to
      // disk, which on a busy disk made every export and screenshot seconds slower.
      "--incognito",
  };
  if (as_root) argv.emplace_back("--no-sandbox");  // Chromium refuses to start as root otherwise
  for (const char* a : {"--disable-background-networking", "--disable-component-update",
                        "--disable-dev-shm-usage", "--mute-audio", "--password-store=basic"}) {
    argv.emplace_back(a);
  }
  if (frame_control) {
    // Each asked-for frame is whole: every stage finished, images decoded before they are drawn,
    // animations stepped on the page's own thread, where the page sets them.
    for (const char* a : {"--enable-begin-frame-control", "--run-all-compositor-stages-before-draw",
                          "--disable-checker-imaging", "--disable-threaded-animation"}) {
      argv.emplace_back(a);
    }
  }
  argv.emplace_back("about:blank");
  return argv;
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = files::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ..." with the start time as the 22nd field; comm may hold anything, so
  // count the fields after the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22; ++n) {
    if (!(rest >> field)) return std::nullopt;
    if (n == 3 && (field == "Z" || field == "X")) return std::nullopt;  // ended, not yet reaped
  }
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// Deletes `dir` whole, again and again until it is gone or `limit` has passed (see
// remove_profile_dir). Returns whether it is gone.
bool remove_until_gone(const fs::path& dir, std::chrono::steady_clock::time_point deadline) noexcept {
  for (;;) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::error_code status_ec;
    const auto status = fs::symlink_status(dir, status_ec);
    if (status.type() == fs::file_type::not_found) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool remove_profile_dir(const fs::path& dir, std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return true;
  // The folder leaves its profile name before it is emptied, so that a kill at any moment leaves
  // nothing the next start can't prove is the program's (an empty folder under a profile name,
  // its owner file deleted first, would stay for good): it is exchanged for a stand-in that names
  // this process as its owner, and so comes under a recorded temporary name, where it is deleted;
  // then the stand-in goes the same way.
  std::optional<files::Temporary> holder;
  try {
    const files::UserFolder parent = files::UserFolder::open(dir.parent_path(), dir.parent_path().string());
    holder.emplace(parent, kProfilePrefix.substr(0, kProfilePrefix.size() - 1), files::Temporary::Kind::folder, 0700);
    write_profile_file(holder->dir_fd(), holder->name(), kProfileOwnerFile, own_process_text());
    holder->swap_over(dir.filename().string());
  } catch (...) {
    // No temporary here (or another deleter took the folder meanwhile): deleted where it stands.
    holder.reset();
    return remove_until_gone(dir, deadline);
  }
  const fs::path held = holder->path();
  bool gone = remove_until_gone(held, deadline);
  if (gone && ::renameat(AT_FDCWD, dir.c_str(), holder->dir_fd(), holder->name().c_str()) == 0) {
    gone = remove_until_gone(held, deadline);
  }
  // What another deleter or a late writer may have put at the name meanwhile.
  return remove_until_gone(dir, deadline) && gone;
}

fs::path make_profile_dir() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  if (ns < 0) throw Error("the system clock is set before 1970");
  const std::string owner = own_process_text();
  const fs::path base = fs::temp_directory_path();
  const files::UserFolder temp = files::UserFolder::open(base, base.string());
  // The folder is built under the program's recorded temporary name (private, 0700), its owner
  // file written into it, and only then renamed to its own name: a folder under a profile name
  // always names its maker, and one killed before the rename is a recorded temporary, which the
  // next start's clean-up of temporaries removes. A kill at no moment leaves a folder nobody can
  // prove is the program's.
  files::Temporary building(temp, kProfilePrefix.substr(0, kProfilePrefix.size() - 1),
                            files::Temporary::Kind::folder, 0700);
  write_profile_file(building.dir_fd(), building.name(), kProfileOwnerFile, owner);
  // A name nobody can predict or take first: the rename never replaces what stands there.
  const std::string stem = std::string(kProfilePrefix) + std::to_string(ns) + "-";
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = stem + random_suffix();
    int done = ::renameat2(building.dir_fd(), building.name().c_str(), building.dir_fd(), name.c_str(),
                           RENAME_NOREPLACE);
    struct stat st {};
    if (done != 0 && errno == EINVAL && ::fstatat(building.dir_fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT) {
      // A file system without the no-replace rename: the name was free a moment ago.
      done = ::renameat(building.dir_fd(), building.name().c_str(), building.dir_fd(), name.c_str());
    }
    if (done == 0) {
      building.keep();
      return base / name;
    }
    if (errno != EEXIST && errno != ENOTEMPTY && errno != EINVAL) {
      throw Error("could not create a temporary folder", {os_error_text(errno)});
    }
  }
  throw Error("could not create a temporary folder", {"every name tried was taken"});
}

namespace {

// A process named in a profile folder's file ("{pid} {start time}"); nothing when the file is
// missing, not a regular file or not in that form.
struct NamedProcess {
  pid_t pid = 0;
  unsigned long long start = 0;
};

std::optional<NamedProcess> named_process(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  long long pid = 0;
  unsigned long long start = 0;
  if (!(in >> pid >> start) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return NamedProcess{static_cast<pid_t>(pid), start};
}

// Whether the folder's owner file names this process, another process that still runs, or one
// that has ended.
enum class Owner { this_process, running, gone, unknown };

Owner profile_owner(const fs::path& folder) {
  auto owner = named_process(folder / kProfileOwnerFile);
  if (!owner) return Owner::unknown;
  auto now = process_start_time(owner->pid);
  if (!now || *now != owner->start) return Owner::gone;
  return owner->pid == ::getpid() ? Owner::this_process : Owner::running;
}

// Ends what still runs of the browser named in the folder and waits (bounded) until nothing of
// its group runs. Its group's id is the browser's pid: while any helper of the group runs, that
// id can't be given to a new process, so a group found under it is the browser's own. A browser
// leader that runs with another start time is someone else's process and left alone. Answers
// whether nothing of the browser runs any more.
bool end_left_browser(const fs::path& folder) {
  auto browser = named_process(folder / kProfileBrowserFile);
  if (!browser) return true;
  const pid_t group = browser->pid;
  auto now = process_start_time(group);
  if (now && *now != browser->start) return true;
  if (!now && !core::process_group_running(group)) return true;
  ::kill(-group, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  while (core::process_group_running(group)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

namespace {

// The sweep of the temporary folder: the folders of ended owners, and with `own` those of this
// process too (at its end, after its browsers were ended).
std::size_t sweep_profiles(const fs::path& temp_dir, bool own) {
  std::error_code ec;
  fs::path base = temp_dir.empty() ? fs::temp_directory_path(ec) : temp_dir;
  if (ec || base.empty()) return 0;
  std::size_t removed = 0;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path folder = it->path();
    if (!folder.filename().string().starts_with(kProfilePrefix)) continue;
    // Only real folders of this user: a link is never followed (nor removed).
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    const Owner owner = profile_owner(folder);
    // A folder without an owner file is not provably the program's (the program names the owner
    // before the folder takes a profile name): it only looks like one, and stays.
    if (owner == Owner::unknown || owner == Owner::running || (owner == Owner::this_process && !own)) continue;
    if (!end_left_browser(folder)) continue;  // the next sweep tries again
    // Links inside go as links, never what they point at; a sweep after another agent's end may
    // be deleting the same folder at this moment.
    if (remove_profile_dir(folder, std::chrono::milliseconds(200))) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t remove_orphaned_profiles(const fs::path& temp_dir) { return sweep_profiles(temp_dir, false); }

namespace {

asio::awaitable<RenderingSession> launch(bool frame_control) {
  const fs::path executable = co_await ensure_renderer();
  // Before the first launch of this process: the folders that killed starters left behind.
  static std::once_flag orphans_removed;
  std::call_once(orphans_removed, [] { remove_orphaned_profiles(); });

  // From here on everything the launch made is owned by `state`, whose release kills the browser
  // and deletes the profile folder on every way out: an error, or the launching job being
  // dropped while it waits.
  auto state = std::make_unique<RenderingSession::State>();
  core::ChildProcess child = start_noted_browser(*state, executable, frame_control);
  state->pid = child.pid();
  state->end_browser = [child]() mutable { kill_and_reap(child); };

  // The browser picks a free port itself and names it in its profile folder; nothing else can
  // take the port between choosing and listening. An early exit ends the wait at once.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::optional<std::uint16_t> port;
  std::string page_url;
  for (;;) {
    if (auto status = child.try_wait()) {
      throw Error("Chrome didn't start", {"the browser exited (" + status->text() + ")"});
    }
    if (!port) port = read_devtools_port(state->profile_dir);
    if (port) {
      try {
        auto list = devtools_targets(*port, "/json/list");
        auto body = co_await std::move(list);
        if (auto url = page_target_address(body)) {
          page_url = std::move(*url);
          break;
        }
      } catch (const Error&) {
        // not answering yet: try again
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("Chrome didn't start", {"it opened no page within " +
                                          std::to_string(kStartLimit.count()) + " s"});
    }
    co_await core::pause(std::chrono::milliseconds(port ? 50 : 10));
  }

  state->connection = co_await net::WebSocketClient::connect(page_url);
  RenderingSession session(std::move(state));
  if (!frame_control) co_return session;

  // A page under frame control can only be made so: a new target, whose page connection (at the
  // same address as the first page's, with the new target's id) replaces the first one.
  Json params = Json::object();
  params["url"] = "about:blank";
  params["enableBeginFrameControl"] = true;
  Json created = co_await cdp_call(session, "Target.createTarget", std::move(params));
  const Json* id = json::member(created, "targetId");
  const auto slash = page_url.rfind('/');
  if (id == nullptr || !id->is_string() || slash == std::string::npos) {
    throw Error("Chrome didn't start", {"it opened no page under frame control"});
  }
  session.state().connection =
      co_await net::WebSocketClient::connect(page_url.substr(0, slash + 1) + id->get<std::string>());
  co_return session;
}

}  // namespace

asio::awaitable<RenderingSession> launch_renderer() { return launch(false); }

asio::awaitable<RenderingSession> launch_renderer_with_frame_control() { return launch(true); }

}  // namespace morvane::render
