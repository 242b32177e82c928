/*
 * Plumbing that tests share for child processes, environments, sockets, file watches, events and
 * temporary folders. run_program ties several helpers together: merged_environment builds the
 * child's variables, c_strings turns them and the arguments into pointer arrays, and a poll loop
 * feeds and drains the pipes until both outputs close or time runs out. Waits are measured against
 * a steady-clock deadline, so changes of the system time don't affect them. The folders of
 * lasting_temp_dir are the state kept for the whole process, guarded by a mutex and emptied by an
 * exit hook.
 */
#include "support/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/event_bus.hpp"
#include "core/json.hpp"

extern char** environ;

namespace morvane::test {

fs::path morvane_binary() { return fs::path(MORVANE_BINARY); }

namespace {
struct LastingDirs {
  std::mutex mu;
  std::vector<std::unique_ptr<files::TempDir>> dirs;
  // The process that made the first folder; the exit hook compares it with its own pid to tell a
  // forked child from the parent.
  pid_t owner = ::getpid();
};
// Never destroyed: the exit hook below empties it, whatever order static objects end in.
LastingDirs& lasting_dirs() {
  static auto* d = new LastingDirs;
  return *d;
}
}  // namespace

files::TempDir& lasting_temp_dir(std::string_view prefix) {
  auto& all = lasting_dirs();
  std::lock_guard lock(all.mu);
  // The list is emptied only at exit, so an empty list means the first call, and the hook is
  // registered then.
  if (all.dirs.empty()) {
    std::atexit([] {
      auto& d = lasting_dirs();
      std::lock_guard l(d.mu);
      // A forked child inherits both the list and the hook, so without this check its exit would
      // delete folders the parent still uses.
      if (::getpid() != d.owner) {
        for (auto& dir : d.dirs) dir->release();  // the parent's folders, not this child's
      }
      d.dirs.clear();
    });
  }
  all.dirs.push_back(std::make_unique<files::TempDir>(prefix));
  // Stays valid when later calls grow the vector: only the pointers move, not the folders they
  // own.
  return *all.dirs.back();
}

std::optional<Json> next_event(events::EventReceiver& receiver, std::string_view name,
                               std::chrono::milliseconds limit,
                               const std::function<bool(const Json&)>& accept) {
  // Events that don't match are taken off the receiver and lost to later calls, so waits have to
  // follow the order in which the events come. A limit of zero returns nothing without looking at
  // the receiver.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto item = receiver.try_next();
    if (!item) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (item->kind != events::EventReceiver::Item::Kind::message) continue;
    auto event = json::parse(item->text);
    if (!event || (*event)["name"] != name) continue;
    if (!accept || accept((*event)["payload"])) return (*event)["payload"];
  }
  return std::nullopt;
}

InotifyEvents::InotifyEvents() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}

InotifyEvents::~InotifyEvents() { close(); }

void InotifyEvents::close() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object closed, so that a second close, as by the destructor, does nothing, watch()
  // answers -1 and next_name() nothing.
  fd_ = -1;
  pending_.clear();
}

int InotifyEvents::watch(const fs::path& folder, std::uint32_t mask) {
  return fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), mask);
}

std::optional<std::string> InotifyEvents::next_name(std::chrono::milliseconds timeout, std::optional<int> from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    while (!pending_.empty()) {
      auto [wd, name] = std::move(pending_.front());
      pending_.pop_front();
      // With `from` set, events of other watches are dropped here, not put back; a later call for
      // those watches won't see them.
      if (!from || wd == *from) return std::move(name);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Never below zero, as poll takes a negative timeout as no limit. Past the deadline it still
    // looks once, without waiting, for events that are ready.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return std::nullopt;
    alignas(inotify_event) char buf[64 * 1024];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // An overflowed queue lost events: a wait for one of them would wait in vain.
      if (ev->mask & IN_Q_OVERFLOW) throw std::runtime_error("the inotify queue overflowed");
      // IN_IGNORED only tells that a watch has ended. The name is padded with null bytes, so it is
      // read up to the first one, while the step below uses the padded length: "a.txt" takes 16
      // bytes after the 16 of the header, a step of 32.
      if (!(ev->mask & IN_IGNORED)) pending_.emplace_back(ev->wd, ev->len ? std::string(ev->name) : std::string());
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return std::nullopt;
}

std::pair<int, std::uint16_t> loopback_listener() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // The port in the address is 0, so the system picks a free one, and getsockname then tells
  // which.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(at.sin_port)};
}

bool process_runs(int pid) {
  auto stat = files::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets, so
  // the last ')' is the one that ends it. In "812 (a) b) S 1" the state S stands two places after
  // it.
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::vector<std::string> merged_environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
  for (const auto& entry : env) {
    auto eq = entry.find('=');
    std::string key = entry.substr(0, eq);
    // The '=' is part of the match, so that PATH doesn't remove PATHEXT. Entries apply in order:
    // "A=1" followed by "A" leaves no A.
    std::erase_if(envs, [&](const std::string& s) { return s.rfind(key + "=", 0) == 0; });
    if (eq != std::string::npos) envs.push_back(entry);
  }
  return envs;
}

std::string path_without(std::string_view program) {
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "";
  std::string out;
  size_t start = 0;
  // The last piece ends at path.size(), which puts start one past it and ends the loop. With the
  // program in /b, "/a:/b:/c" becomes "/a:/c"; empty pieces are dropped as well.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string dir(path.substr(start, end - start));
    start = end + 1;
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) continue;
    if (!out.empty()) out += ':';
    out += dir;
  }
  return out;
}

// The pointers lead into `texts`, which has to outlive them and stay unchanged while they are in
// use.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  std::vector<std::string> envs = merged_environment(env);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = c_strings(args), cenv = c_strings(envs);

  int in[2], out[2], err[2];
  // Close-on-exec leaves the child only the copies made as 0, 1 and 2. If it also kept the writing
  // end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  // The child's ends are closed next in this process as well; while a writing end stayed open
  // here, the reads below would never reach the end of the output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  // A child that exits without reading its input then makes write fail with EPIPE instead of
  // killing the test process. The setting holds for the whole process and is not restored.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  // With no blocking calls on the pipes, a large input and a large output can't leave both
  // processes waiting for each other.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool out_open = true, err_open = true;
  // Runs until both outputs are closed, not until the child exits, so a process it leaves behind
  // that holds them open keeps the loop going up to the timeout.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The result then carries signal 9 and exit code -1, along with the output read so far.
      kill(pid, SIGKILL);
      break;
    }
    poll(fds, n, static_cast<int>(left.count()));
    char buf[65536];
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in[1]) {
        ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // The child no longer takes input: the rest counts as written, so that the pipe is closed
        // below and its output is still read.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          ::close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out[0]) out_open = false;
        else err_open = false;
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("no socket for a refusing port");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // When the constructor throws, the destructor doesn't run, so the failure branch closes the
  // socket itself.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("couldn't bind a refusing port");
  }
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace morvane::test
