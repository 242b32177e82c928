#include "render/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdlib>

#include "core/endpoints.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/user_folder.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "render/unzip.hpp"

namespace morvane::render {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kPlatform = "linux64";
constexpr std::string_view kExecutable = "chrome-headless-shell";
constexpr std::string_view kArchiveName = "headless-shell.zip";
constexpr std::string_view kVersionListPath =
    "/chrome-for-testing/last-known-good-versions-with-downloads.json";
constexpr auto kStaleAfter = std::chrono::seconds(300);
constexpr auto kPollEvery = std::chrono::milliseconds(500);

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The install lock file: created exclusively; nothing is ever written to it. Its holder keeps an
// advisory lock (flock) on it for as long as it installs, so that the others can tell a lock whose
// holder is gone (a process killed mid-download, a job dropped halfway) from one whose holder
// still works: the kernel lets go of the flock when the holder's handle closes, however it ends.
// The file is made under a temporary name, locked, and only then linked to its own name, so the
// lock file never exists without its holder's flock on it. The owner deletes it when its
// installation has ended (successfully or not) and then closes it.
// The lock's own file is made, linked and removed by path, not through the user-folder room: its
// meaning rests on link() (the name appears only with its flock already held) and on removing the
// very file whose flock was taken (remove_given_up_lock compares the inode), which a removal by
// name beneath a handle would not keep. Everything else in the engine's folder goes through the
// room.
class InstallLock {
 public:
  static std::optional<InstallLock> try_create(const fs::path& path) {
    std::string made = (path.parent_path() / (path.filename().string() + "-XXXXXX")).string();
    int fd = ::mkostemp(made.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::link(made.c_str(), path.c_str()) == 0;
    ::unlink(made.c_str());
    if (!taken) {
      ::close(fd);
      return std::nullopt;
    }
    return InstallLock(path, fd);
  }
  InstallLock(InstallLock&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), ended_(o.ended_) {
    o.fd_ = -1;
  }
  InstallLock& operator=(InstallLock&&) = delete;
  ~InstallLock() {
    if (fd_ < 0) return;
    if (ended_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
    ::close(fd_);
  }
  // The installation has ended: the destructor deletes the file.
  void ended() { ended_ = true; }

 private:
  InstallLock(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
  bool ended_ = false;
};

// Opens a lock file (or a lock being made) to look at its flock: only a regular file, never
// blocking (a named pipe in its place must not hold anything up). -1 when it can't be opened.
int open_lock_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether nobody holds the flock of the lock file at `path` any more (false when it can't be
// told: the file is gone or not a regular file).
bool lock_holder_gone(const fs::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return false;
  const bool gone = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return gone;
}

// missing: no lock file. held: an installation runs (its holder keeps the flock, however long the
// download takes: a held flock is never stale). given_up: its holder is gone. stale: its holder
// can't be told (not a regular file, or a file system without flock) and it is 300 s old or its
// age cannot be told (metadata not readable, or a modification time in the future).
enum class LockState { missing, held, given_up, stale };

LockState lock_state(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? LockState::missing : LockState::stale;
  if (const int fd = open_lock_file(path); fd >= 0) {
    const int rc = ::flock(fd, LOCK_SH | LOCK_NB);
    const int err = errno;
    ::close(fd);
    if (rc == 0) return LockState::given_up;
    if (err == EWOULDBLOCK) return LockState::held;
  }
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  if (mtime > now || now - mtime >= kStaleAfter) return LockState::stale;
  return LockState::held;
}

// Deletes a lock file that nobody holds: takes its flock first, so that of two callers that both
// found it given up only one deletes it, and checks that the name still leads to the file it
// locked (a new lock can only be linked to the name once this one is gone).
void remove_given_up_lock(const fs::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return;
  struct stat locked {}, named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
      locked.st_ino == named.st_ino) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

// Once this caller holds the lock no other installation runs: the work folders (".download-{pid}")
// and locks being made (".installing-*") left by installations that were cut off go, partial
// downloads with them. Removed beneath a handle on the engine's folder, never through a link.
void remove_cut_off_installs(const fs::path& dir, const fs::path& lock) {
  const std::string making = lock.filename().string() + "-";
  try {
    const files::UserFolder engines = files::UserFolder::open(dir);
    for (const std::string& name : engines.list()) {
      try {
        if (name.starts_with(".download-") || (name.starts_with(making) && lock_holder_gone(dir / name))) {
          engines.remove(name);
        }
      } catch (const Error&) {
        // Left for the next installation.
      }
    }
  } catch (const Error&) {
  }
}

// Why a wait for another installation ended.
enum class WaitEnd { engine_found, lock_gone, holder_gone };

// Waits while another installation holds the lock: until the file is gone or stale, its holder is
// gone, or an engine has appeared.
asio::awaitable<WaitEnd> wait_for_other_install(const fs::path& lock) {
  for (;;) {
    if (find_renderer()) co_return WaitEnd::engine_found;
    switch (lock_state(lock)) {
      case LockState::held: break;
      case LockState::given_up: co_return WaitEnd::holder_gone;
      case LockState::missing:
      case LockState::stale: co_return WaitEnd::lock_gone;
    }
    co_await core::pause(kPollEvery);
  }
}

fs::path prepare_renderer_dir() {
  fs::path dir = renderer_dir();
  files::UserFolder::open_or_make(dir);
  return dir;
}

// Removes `name` beneath the engine's folder, quietly: what can't go now goes with the next
// installation's clean-up.
void remove_quietly(const files::UserFolder& engines, const std::string& name) noexcept {
  try {
    engines.remove(name);
  } catch (...) {
  }
}

}  // namespace

fs::path renderer_dir() {
  if (auto local = paths::local_data_dir()) return *local / "renderer";
  return fs::path("morvane") / "renderer";
}

std::optional<fs::path> find_installed_renderer() {
  std::error_code ec;
  fs::directory_iterator it(renderer_dir(), ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    fs::path exe = it->path() / kExecutable;
    std::error_code fec;
    if (fs::is_regular_file(exe, fec)) return exe;
  }
  return std::nullopt;
}

std::optional<fs::path> find_system_renderer() {
  if (const char* off = std::getenv(std::string(kNoSystemRendererVariable).c_str());
      off != nullptr && *off != '\0') {
    return std::nullopt;
  }
  // Debian's launchers in /usr/bin are shell scripts around these; starting the browser itself
  // saves a shell and keeps the browser the direct child.
  static const char* const candidates[] = {
      "/usr/lib/chromium/chromium-headless-shell",
      "/usr/bin/chromium-headless-shell",
      "/usr/lib/chromium/chromium",
      "/usr/bin/chromium",
  };
  for (const char* c : candidates) {
    if (is_executable_file(c)) return fs::path(c);
  }
  return std::nullopt;
}

std::optional<fs::path> find_renderer() {
  if (auto p = find_installed_renderer()) return p;
  return find_system_renderer();
}

std::optional<std::string> pick_archive_address(const Json& list) {
  const Json* v = &list;
  for (const char* key : {"channels", "Stable", "downloads", "chrome-headless-shell"}) {
    if (!v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end()) return std::nullopt;
    v = &*it;
  }
  if (!v->is_array() || v->empty()) return std::nullopt;
  for (const auto& build : *v) {
    if (!build.is_object()) continue;
    auto platform = json::text_member(build, "platform");
    if (!platform || *platform != kPlatform) continue;
    // Only the first build for the platform is considered.
    auto url = json::text_member(build, "url");
    if (!url) return std::nullopt;
    auto parsed = boost::urls::parse_absolute_uri(*url);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
        parsed->host().empty()) {
      return std::nullopt;
    }
    return url;
  }
  return std::nullopt;
}

asio::awaitable<void> install_renderer(InstallProgress progress) {
  auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  report("Finding the latest Chrome for Testing…");
  const std::string list_url =
      endpoints::base(endpoints::Key::chrome_for_testing) + std::string(kVersionListPath);
  // The list names the archive to run, so it too comes over https only.
  net::HttpRequest list_request;
  list_request.url = list_url;
  list_request.https_only = true;
  auto fetch_list = net::send_with_headers(std::move(list_request), {}, std::chrono::seconds(120));
  net::HttpReply reply = co_await std::move(fetch_list);
  // The status is not looked at: what counts is whether the body names a build.
  Json list = json::parse(reply.body).value_or(Json(nullptr));
  auto archive_url = pick_archive_address(list);
  if (!archive_url) throw Error("no Chrome for Testing build for Linux");

  // The engine's folder in the data folder, and the installation's own work folder in it (made
  // by this process while it holds the install lock), reached beneath a handle: every removal and
  // move there goes through the room. The download and the unpacking write by path inside the
  // work folder: nobody else writes there while the lock is held, and a work folder a killed
  // installation left is removed whole by the next one before it starts.
  const fs::path dir = prepare_renderer_dir();
  const files::UserFolder engines = files::UserFolder::open(dir);
  const std::string work_name = ".download-" + std::to_string(::getpid());
  const fs::path work = dir / work_name;
  engines.remove(work_name);
  const files::UserFolder work_folder = engines.folder(work_name, true);

  const fs::path archive = work / kArchiveName;
  const auto slash = archive_url->rfind('/');
  report("Downloading " + (slash == std::string::npos ? *archive_url : archive_url->substr(slash + 1)));
  try {
    // The archive holds the code the program will run: it comes over https, redirects included.
    auto fetch = net::download(*archive_url, {}, archive, {}, true);
    co_await std::move(fetch);
  } catch (...) {
    remove_quietly(engines, work_name);
    throw;
  }

  report("Unpacking…");
  // The unpacking's own failure comes back as a value; an exception out of run_blocking is the
  // task's (it was cancelled), which leaves the archive and work folder for the next install.
  // A named task, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  auto unpack = core::run_blocking([archive, work]() -> std::optional<Error> {
    try {
      unzip_to_folder(archive, work);
    } catch (const Error& e) {
      return e;
    } catch (const std::exception& e) {
      return Error("couldn't unpack the zip", {exception_words(e)});
    }
    return std::nullopt;
  });
  std::optional<Error> unpack_error = co_await std::move(unpack);
  remove_quietly(work_folder, std::string(kArchiveName));
  if (unpack_error) {
    remove_quietly(engines, work_name);
    throw *unpack_error;
  }

  // Each unpacked folder takes its place: one that stands there (an earlier build) goes first.
  for (const std::string& name : work_folder.list()) {
    if (engines.kind(name) == files::EntryKind::folder) engines.remove(name);
    engines.move(work_name + "/" + name, name);
  }
  remove_quietly(engines, work_name);

  if (!find_installed_renderer()) throw Error("the download didn't contain chrome-headless-shell");
  report("Rendering engine ready.");
}

namespace {

// Clears a stale lock, then installs while holding the lock when it can be taken. Answers false,
// having done nothing, when another installation holds it.
asio::awaitable<bool> install_under_lock(const fs::path& lock_path, InstallProgress progress) {
  switch (lock_state(lock_path)) {
    case LockState::stale: {
      std::error_code ec;
      fs::remove(lock_path, ec);
      break;
    }
    case LockState::given_up: remove_given_up_lock(lock_path); break;
    case LockState::missing:
    case LockState::held: break;
  }
  auto lock = InstallLock::try_create(lock_path);
  if (!lock) co_return false;
  remove_cut_off_installs(lock_path.parent_path(), lock_path);
  std::exception_ptr failure;
  try {
    auto install = install_renderer(std::move(progress));
    co_await std::move(install);
  } catch (...) {
    failure = std::current_exception();
  }
  lock->ended();
  lock.reset();
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

}  // namespace

asio::awaitable<fs::path> ensure_renderer() {
  if (auto found = find_renderer()) co_return *found;
  const fs::path lock_path = prepare_renderer_dir() / ".installing";
  for (;;) {
    auto attempt = install_under_lock(lock_path, nullptr);
    if (co_await std::move(attempt)) break;
    // Another installation runs (in this process or another one): wait for it. One whose holder
    // is gone (killed, or its job dropped) is taken over at once; one that ended or went stale is
    // not (a failed installation is not tried again here; the next launch takes a stale lock).
    auto wait = wait_for_other_install(lock_path);
    if (co_await std::move(wait) != WaitEnd::holder_gone) break;
  }
  if (auto found = find_renderer()) co_return *found;
  throw Error("the rendering engine couldn't be downloaded; check the connection and try again");
}

asio::awaitable<void> reinstall_renderer(InstallProgress progress) {
  const fs::path lock_path = prepare_renderer_dir() / ".installing";
  for (;;) {
    auto attempt = install_under_lock(lock_path, progress);
    if (co_await std::move(attempt)) co_return;
    co_await core::pause(kPollEvery);
  }
}

}  // namespace morvane::render
