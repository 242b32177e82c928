#include "render/install.hpp"

#include <fcntl.h>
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

Error fs_error(const std::string& what, const fs::path& p, const std::error_code& ec) {
  return Error("couldn't " + what + " " + p.string(), {ec.message()});
}

bool is_executable_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The install lock file: created exclusively; nothing is ever written to it. Its owner deletes
// it when its installation has ended (successfully or not) and then closes it. A job abandoned
// halfway only closes it: the file stays until it is 300 s old, as with a process that died.
class InstallLock {
 public:
  static std::optional<InstallLock> try_create(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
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

enum class LockState { missing, fresh, stale };

// A lock counts as stale at 300 s of age, and also when its age cannot be told (metadata not
// readable, or a modification time in the future).
LockState lock_state(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? LockState::missing : LockState::stale;
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto now = std::chrono::system_clock::now();
  if (mtime > now) return LockState::stale;
  return now - mtime >= kStaleAfter ? LockState::stale : LockState::fresh;
}

// Waits while another installation holds the lock: until the file is gone, stale, or an engine
// has appeared.
asio::awaitable<void> wait_for_other_install(const fs::path& lock) {
  for (;;) {
    if (lock_state(lock) != LockState::fresh) co_return;
    if (find_renderer()) co_return;
    co_await core::pause(kPollEvery);
  }
}

fs::path prepare_renderer_dir() {
  fs::path dir = renderer_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw fs_error("create", dir, ec);
  return dir;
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

  const fs::path dir = prepare_renderer_dir();
  const fs::path work = dir / (".download-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) throw fs_error("create", work, ec);

  const fs::path archive = work / kArchiveName;
  const auto slash = archive_url->rfind('/');
  report("Downloading " + (slash == std::string::npos ? *archive_url : archive_url->substr(slash + 1)));
  try {
    // The archive holds the code the program will run: it comes over https, redirects included.
    auto fetch = net::download(*archive_url, {}, archive, {}, true);
    co_await std::move(fetch);
  } catch (...) {
    fs::remove_all(work, ec);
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
      return Error("couldn't unpack the zip", {e.what()});
    }
    return std::nullopt;
  });
  std::optional<Error> unpack_error = co_await std::move(unpack);
  fs::remove(archive, ec);
  if (unpack_error) {
    fs::remove_all(work, ec);
    throw *unpack_error;
  }

  fs::directory_iterator it(work, ec);
  if (ec) throw fs_error("list", work, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw fs_error("list", work, ec);
    const fs::path target = dir / it->path().filename();
    std::error_code tec;
    if (fs::is_directory(target, tec)) fs::remove_all(target, tec);
    fs::rename(it->path(), target, tec);
    if (tec) throw fs_error("move into place", it->path(), tec);
  }
  fs::remove_all(work, ec);

  if (!find_installed_renderer()) throw Error("the download didn't contain chrome-headless-shell");
  report("Rendering engine ready.");
}

namespace {

// Clears a stale lock, then installs while holding the lock when it can be taken. Answers false,
// having done nothing, when another installation holds it.
asio::awaitable<bool> install_under_lock(const fs::path& lock_path, InstallProgress progress) {
  if (lock_state(lock_path) == LockState::stale) {
    std::error_code ec;
    fs::remove(lock_path, ec);
  }
  auto lock = InstallLock::try_create(lock_path);
  if (!lock) co_return false;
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
  auto attempt = install_under_lock(lock_path, nullptr);
  if (!co_await std::move(attempt)) {
    // Another installation runs (in this process or another one): wait for it; never take it
    // over, even once its lock has gone stale — the next launch does that.
    co_await wait_for_other_install(lock_path);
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
