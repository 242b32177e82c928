#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/async_mutex.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"

extern char** environ;

namespace morvane::core {

namespace fs = std::filesystem;
using asio::posix::stream_descriptor;

namespace {

constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

[[noreturn]] void throw_os(int err) { throw Error(os_error_text(err)); }

// Moves a descriptor to 3 or above so that the child's dup2 onto 0..2 can never clobber another
// descriptor it still has to place (possible when our own standard streams are closed).
Fd above_std(Fd f) {
  if (f.fd >= 0 && f.fd < 3) {
    int moved = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_os(errno);
    return Fd(moved);
  }
  return f;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> build_environment(const ChildOptions& o) {
  std::vector<std::string> env;
  if (!o.env_clear) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  auto key_of = [](const std::string& entry) {
    auto eq = entry.find('=');
    return std::string_view(entry).substr(0, eq);
  };
  auto remove = [&](std::string_view key) {
    std::erase_if(env, [&](const std::string& entry) { return key_of(entry) == key; });
  };
  for (const auto& [key, value] : o.env_set) {
    std::string entry = key + "=" + value;
    bool replaced = false;
    for (auto& e : env) {
      if (key_of(e) == key) {
        if (!replaced) e = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& key : o.env_remove) remove(key);
  remove(kWebTokenVariable);
  return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view key) {
  for (const auto& e : env) {
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      return e.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

struct RawChild {
  pid_t pid = -1;
  Fd in, out, err;  // our ends of the pipes that were asked for
};

struct StreamEnds {
  Fd child_end;  // what the child gets (dup2'd onto 0, 1 or 2); -1: inherit
  Fd our_end;    // our end of a pipe
};

StreamEnds make_stream(Stdio mode, bool is_input) {
  StreamEnds s;
  switch (mode) {
    case Stdio::inherit:
      break;
    case Stdio::null: {
      int fd = ::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) throw_os(errno);
      s.child_end = Fd(fd);
      break;
    }
    case Stdio::pipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) throw_os(errno);
      Fd r(p[0]), w(p[1]);
      if (is_input) {
        s.child_end = std::move(r);
        s.our_end = std::move(w);
      } else {
        s.child_end = std::move(w);
        s.our_end = std::move(r);
      }
      break;
    }
  }
  s.child_end = above_std(std::move(s.child_end));
  return s;
}

// Ends every child of this process at once (SIGKILL), as /proc lists them; false when the system
// doesn't list them. Async-signal-safe: it runs in the keeper below, a forked copy of the program
// that never execs.
bool end_kept_children() {
  const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  long pid = 0;
  bool digits = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        digits = true;
      } else if (digits) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::close(fd);
  return true;
}

// The keeper of a tree (ChildOptions::own_descendants): the process between us and the program,
// forked from us and never exec'd, so only async-signal-safe calls are made here. It is the
// reaper of every orphan of the tree, and once the program (`program`) has ended, or the thread
// of `started_by` that started the keeper has (told by the death signal SIGTERM, also when the
// whole process was killed), it ends whatever is left below it, also what the program detached
// into a session of its own; when nothing is left it ends the way the program ended. It holds no
// descriptor of ours.
[[noreturn]] void keep_tree(pid_t program, pid_t started_by) {
  if (::syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
    for (int fd = 0; fd < 65536; ++fd) ::close(fd);
  }
  // Stop signals sent to the group are the program's to answer; the keeper stays until it ends.
  sigset_t waited;
  sigemptyset(&waited);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited, sig);
  ::sigprocmask(SIG_BLOCK, &waited, nullptr);
  int program_status = 0;
  bool program_ended = false;
  bool ending = false;
  for (;;) {
    bool left = true;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(-1, &status, WNOHANG);
      if (r > 0) {
        if (r == program) {
          program_status = status;
          program_ended = true;
        }
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      left = r == 0;  // ECHILD: nothing below any more
      break;
    }
    if (!left) break;
    // Where the children can't be listed, the keeper ends with the program, as a plain child.
    if ((program_ended || ending) && !end_kept_children()) break;
    siginfo_t info;
    const int sig = ::sigwaitinfo(&waited, &info);
    // The death signal comes from the starter's thread as it ends.
    if (sig == SIGTERM && started_by > 0 &&
        (info.si_pid == started_by || ::getppid() != started_by)) {
      ending = true;
    }
  }
  if (program_ended && WIFSIGNALED(program_status)) {
    const int sig = WTERMSIG(program_status);
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::kill(::getpid(), sig);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::_exit(128 + sig);
  }
  ::_exit(program_ended ? WEXITSTATUS(program_status) : 1);
}

RawChild spawn_raw(const ChildOptions& o) {
  if (o.argv.empty() || o.argv[0].empty()) throw_os(ENOENT);

  std::vector<std::string> env = build_environment(o);
  std::string program;
  if (o.argv[0].find('/') != std::string::npos) {
    program = o.argv[0];  // taken as it is (relative to the child's working folder)
  } else {
    auto path = env_value(env, "PATH");
    auto found = find_program(o.argv[0], path ? std::string_view(*path) : kDefaultPath);
    if (!found) throw_os(ENOENT);
    program = found->string();
  }

  StreamEnds in = make_stream(o.stdin_mode, true);
  StreamEnds out = make_stream(o.stdout_mode, false);
  StreamEnds err = make_stream(o.stderr_mode, false);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw_os(errno);
  Fd report_r(report[0]), report_w(report[1]);
  report_w = above_std(std::move(report_w));

  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> argv_c, env_c;
  for (const auto& a : o.argv) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (const auto& e : env) env_c.push_back(const_cast<char*>(e.c_str()));
  env_c.push_back(nullptr);
  std::string cwd = o.cwd.string();
  const bool die_with_parent = o.die_with_parent;
  const bool own_descendants = o.own_descendants;
  const pid_t parent = ::getpid();
  const int child_fds[3] = {in.child_end.fd, out.child_end.fd, err.child_end.fd};
  const int report_fd = report_w.fd;

  pid_t pid = ::fork();
  if (pid < 0) throw_os(errno);
  if (pid == 0) {
    auto fail = [&](int e) {
      ssize_t ignored = ::write(report_fd, &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    };
    if (die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent already ended
    }
    ::setpgid(0, 0);
    // Signals: default dispositions (SIGPIPE is ignored in our process) and an empty mask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (own_descendants) {
      // This process stays as the tree's keeper, the program runs below it in the same group.
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      const pid_t keeper = ::getpid();
      if (die_with_parent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the keeper ends the tree first
      const pid_t program_pid = ::fork();
      if (program_pid < 0) fail(errno);
      if (program_pid > 0) keep_tree(program_pid, die_with_parent ? parent : 0);
      if (die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper) ::_exit(127);
      }
    }
    for (int target = 0; target < 3; ++target) {
      if (child_fds[target] >= 0 && ::dup2(child_fds[target], target) < 0) fail(errno);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) fail(errno);
    // Nothing but the three streams passes to the program, whoever opened a descriptor without
    // O_CLOEXEC.
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    ::execve(program.c_str(), argv_c.data(), env_c.data());
    fail(errno);
  }

  // Parent: set the group here too, so a kill right after spawn already reaches the group.
  ::setpgid(pid, pid);
  report_w.reset();
  in.child_end.reset();
  out.child_end.reset();
  err.child_end.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_r.fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw_os(child_errno);
  }
  RawChild r;
  r.pid = pid;
  r.in = std::move(in.our_end);
  r.out = std::move(out.our_end);
  r.err = std::move(err.our_end);
  return r;
}

ExitStatus decode_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// A background reaper for a child nobody waits for any more.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

struct LineReader {
  std::unique_ptr<stream_descriptor> d;
  std::string buf;
  size_t pos = 0;  // start of the unread part of buf
  bool eof = false;
  std::vector<char> chunk;

  asio::awaitable<bool> fill() {
    if (!d || eof) {
      eof = true;
      co_return false;
    }
    if (chunk.empty()) chunk.resize(65536);
    auto [ec, n] = co_await d->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) {
      eof = true;
      co_return false;
    }
    if (pos > 0 && pos >= buf.size() / 2) {
      buf.erase(0, pos);
      pos = 0;
    }
    buf.append(chunk.data(), n);
    co_return true;
  }

  // The next line; one longer than `max` bytes comes as pieces of at most `max` bytes, each cut
  // before a UTF-8 sequence that would not fit whole.
  asio::awaitable<std::optional<std::string>> line(size_t max = std::string::npos) {
    size_t scanned = pos;
    for (;;) {
      auto nl = buf.find('\n', scanned);
      if (nl != std::string::npos && nl - pos <= max) {
        size_t end = nl;
        if (end > pos && buf[end - 1] == '\r') --end;
        std::string out = buf.substr(pos, end - pos);
        pos = nl + 1;
        co_return out;
      }
      if (max != std::string::npos && buf.size() - pos > max) {
        size_t cut = pos + text::utf8_prefix(std::string_view(buf).substr(pos), max).size();
        if (cut == pos) cut = pos + max;
        std::string out = buf.substr(pos, cut - pos);
        pos = cut;
        co_return out;
      }
      scanned = buf.size();
      size_t before = pos;
      if (!co_await fill()) {
        if (pos >= buf.size()) co_return std::nullopt;
        std::string out = buf.substr(pos);
        buf.clear();
        pos = 0;
        co_return out;
      }
      // fill() may have compacted the buffer.
      if (pos != before) scanned -= before - pos;
    }
  }

  // What has arrived, at most `max` bytes, waiting for more when nothing is buffered; empty at
  // the end of the stream.
  asio::awaitable<std::string> some(size_t max) {
    if (pos >= buf.size()) {
      buf.clear();
      pos = 0;
      if (!co_await fill()) co_return std::string();
    }
    size_t n = std::min(max, buf.size() - pos);
    std::string out = buf.substr(pos, n);
    pos += n;
    co_return out;
  }

  asio::awaitable<std::string> all() {
    while (co_await fill()) {
    }
    std::string out = buf.substr(pos);
    buf.clear();
    pos = 0;
    co_return out;
  }
};

// The children started with own_descendants that have not been reaped, for the end of the program.
std::mutex owned_trees_mu;
std::set<pid_t> owned_trees;

void forget_owned_tree(pid_t pid) {
  std::lock_guard lock(owned_trees_mu);
  owned_trees.erase(pid);
}

}  // namespace

std::string ExitStatus::text() const {
  if (signal != 0) {
    const char* abbrev = ::sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "exit status: " + std::to_string(code);
}

struct ChildProcess::Impl : std::enable_shared_from_this<ChildProcess::Impl> {
  pid_t pid = -1;
  bool kill_on_drop = false;
  bool own_descendants = false;
  LineReader out, err;
  std::unique_ptr<stream_descriptor> in;

  std::mutex mu;
  std::optional<ExitStatus> status;            // set once the child is reaped
  std::vector<std::function<void()>> waiters;  // coroutines waiting in wait()
  bool watching = false;                       // an exit watch is armed
  bool watcher_thread = false;                 // the watch is a thread (no pidfd)
  std::unique_ptr<stream_descriptor> pidfd;

  ~Impl() {
    std::lock_guard lock(mu);
    if (status) return;
    if (kill_on_drop && own_descendants) kill_process_tree(pid);
    else if (kill_on_drop) ::kill(-pid, SIGKILL);
    if (own_descendants) forget_owned_tree(pid);
    // The watcher thread (if any) only observes; reaping is ours to arrange.
    reap_in_background(pid);
  }

  // Reaps the child when it has ended; returns the waiters to resume. Caller holds mu.
  std::vector<std::function<void()>> reap_locked() {
    if (status) return {};
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      status = decode_status(st);
    } else if (r < 0) {
      status = ExitStatus{};  // not our child any more (ECHILD): nothing left to wait for
    } else {
      return {};
    }
    if (own_descendants) forget_owned_tree(pid);
    return std::exchange(waiters, {});
  }

  std::optional<ExitStatus> poll_exit() {
    std::vector<std::function<void()>> wake;
    std::optional<ExitStatus> s;
    {
      std::lock_guard lock(mu);
      wake = reap_locked();
      s = status;
    }
    for (auto& w : wake) w();
    return s;
  }

  // Arms the exit watch once; called with mu held.
  void arm_locked() {
    if (watching) return;
    watching = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    if (!pidfd && !watcher_thread) {
      int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) {
        pidfd = std::make_unique<stream_descriptor>(io(), fd);
      } else {
        watcher_thread = true;
      }
    }
    if (pidfd) {
      pidfd->async_wait(stream_descriptor::wait_read, [weak](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec == asio::error::operation_aborted) return;
        std::vector<std::function<void()>> wake;
        {
          std::lock_guard lock(self->mu);
          self->watching = false;
          wake = self->reap_locked();
          if (!self->status) self->arm_locked();
        }
        for (auto& w : wake) w();
      });
      return;
    }
    // No pidfd: a thread waits for the end without reaping (WNOWAIT); reaping stays here.
    pid_t p = pid;
    std::thread([weak, p] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->mu);
          self->watching = false;
        }
        self->poll_exit();
      }
    }).detach();
  }
};

ChildProcess ChildProcess::spawn(const ChildOptions& options) {
  RawChild raw = spawn_raw(options);
  auto impl = std::make_shared<Impl>();
  impl->pid = raw.pid;
  impl->kill_on_drop = options.kill_on_drop;
  impl->own_descendants = options.own_descendants;
  if (options.own_descendants) {
    std::lock_guard lock(owned_trees_mu);
    owned_trees.insert(raw.pid);
  }
  try {
    if (raw.in.fd >= 0) impl->in = std::make_unique<stream_descriptor>(io(), raw.in.release());
    if (raw.out.fd >= 0) impl->out.d = std::make_unique<stream_descriptor>(io(), raw.out.release());
    if (raw.err.fd >= 0) impl->err.d = std::make_unique<stream_descriptor>(io(), raw.err.release());
  } catch (const std::exception& e) {
    throw Error(e.what());  // impl's destructor reaps the child
  }
  return ChildProcess(std::move(impl));
}

pid_t ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

asio::awaitable<std::optional<std::string>> ChildProcess::read_stdout_line(std::size_t max) {
  auto impl = impl_;
  if (!impl || !impl->out.d) throw Error("standard output of the child is not a pipe");
  co_return co_await impl->out.line(max);
}

asio::awaitable<std::optional<std::string>> ChildProcess::read_stderr_line(std::size_t max) {
  auto impl = impl_;
  if (!impl || !impl->err.d) throw Error("standard error of the child is not a pipe");
  co_return co_await impl->err.line(max);
}

asio::awaitable<std::string> ChildProcess::read_stdout_some(std::size_t max) {
  auto impl = impl_;
  if (!impl || !impl->out.d) throw Error("standard output of the child is not a pipe");
  co_return co_await impl->out.some(max);
}

asio::awaitable<std::string> ChildProcess::read_stdout_all() {
  auto impl = impl_;
  if (!impl || !impl->out.d) throw Error("standard output of the child is not a pipe");
  co_return co_await impl->out.all();
}

asio::awaitable<std::string> ChildProcess::read_stderr_all() {
  auto impl = impl_;
  if (!impl || !impl->err.d) throw Error("standard error of the child is not a pipe");
  co_return co_await impl->err.all();
}

asio::awaitable<void> ChildProcess::write_stdin(std::string data) {
  auto impl = impl_;
  if (!impl || !impl->in) throw Error("standard input of the child is not a pipe");
  if (!impl->in->is_open()) throw Error(os_error_text(EPIPE));
  auto [ec, n] = co_await asio::async_write(*impl->in, asio::buffer(data),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) throw Error(ec.category() == boost::system::system_category() ? os_error_text(ec.value())
                                                                        : os_error_text(ec));
}

void ChildProcess::close_stdin() {
  if (impl_ && impl_->in && impl_->in->is_open()) {
    boost::system::error_code ignored;
    impl_->in->close(ignored);
  }
}

asio::awaitable<ExitStatus> ChildProcess::wait() {
  auto impl = impl_;
  if (!impl) throw Error("no child process");
  if (auto s = impl->poll_exit()) co_return *s;
  // The initiation captures a plain pointer (`impl` above keeps the child alive): g++ 12 destroys
  // non-trivial captures of a lambda temporary inside a co_await expression twice.
  Impl* p = impl.get();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [p](auto handler) {
        Impl* impl = p;
        auto resume = make_resumer(std::move(handler));
        std::unique_lock lock(impl->mu);
        if (impl->status) {
          lock.unlock();
          resume();
          return;
        }
        impl->waiters.push_back(std::move(resume));
        impl->arm_locked();
      },
      asio::use_awaitable);
  std::lock_guard lock(impl->mu);
  co_return *impl->status;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!impl_) return std::nullopt;
  return impl_->poll_exit();
}

ExitStatus ChildProcess::wait_blocking() {
  if (!impl_) throw Error("no child process");
  for (;;) {
    if (auto s = impl_->poll_exit()) return *s;
    // Wait for the end without reaping, so that reaping stays in one place.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) < 0 &&
        errno != EINTR) {
      if (auto s = impl_->poll_exit()) return *s;
      throw_os(errno);
    }
  }
}

void ChildProcess::kill(int signal) const {
  if (impl_) ::kill(-impl_->pid, signal);
}

void ChildProcess::signal_child(int signal) const {
  if (!impl_) return;
  std::lock_guard lock(impl_->mu);
  if (!impl_->status) ::kill(impl_->pid, signal);
}

void ChildProcess::kill_tree(std::chrono::milliseconds wait_for_end) const {
  if (!impl_) return;
  {
    // A child already reaped has no tree left, and its pid may be someone else's by now.
    std::lock_guard lock(impl_->mu);
    if (impl_->status) return;
  }
  kill_process_tree(impl_->pid, wait_for_end);
}

CaptureResult run_capture(ChildOptions options, std::optional<std::string> input,
                          std::optional<std::chrono::milliseconds> timeout) {
  if (options.stdout_mode == Stdio::null) options.stdout_mode = Stdio::pipe;
  if (options.stderr_mode == Stdio::null) options.stderr_mode = Stdio::pipe;
  options.stdin_mode = input ? Stdio::pipe : Stdio::null;
  RawChild raw = spawn_raw(options);

  CaptureResult r;
  std::string data = input.value_or("");
  size_t written = 0;
  if (raw.in.fd >= 0) {
    if (data.empty()) raw.in.reset();
    else ::fcntl(raw.in.fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                          : std::chrono::steady_clock::time_point::max();
  std::vector<char> buf(65536);
  while (raw.out.fd >= 0 || raw.err.fd >= 0 || raw.in.fd >= 0) {
    pollfd fds[3];
    std::string* sinks[3] = {nullptr, nullptr, nullptr};
    Fd* owners[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    if (raw.out.fd >= 0) {
      fds[n] = {raw.out.fd, POLLIN, 0};
      sinks[n] = &r.out;
      owners[n++] = &raw.out;
    }
    if (raw.err.fd >= 0) {
      fds[n] = {raw.err.fd, POLLIN, 0};
      sinks[n] = &r.err;
      owners[n++] = &raw.err;
    }
    if (raw.in.fd >= 0) {
      fds[n] = {raw.in.fd, POLLOUT, 0};
      owners[n++] = &raw.in;
    }
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(-raw.pid, SIGKILL);
        r.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &raw.in) {
        ssize_t w = ::write(raw.in.fd, data.data() + written, data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= data.size()) raw.in.reset();
        continue;
      }
      ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got > 0) {
        sinks[i]->append(buf.data(), static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        owners[i]->reset();
      }
    }
  }
  raw.in.reset();
  raw.out.reset();
  raw.err.reset();
  if (timeout && !r.timed_out) {
    // The streams are closed but the child may still run: wait for its end up to the limit.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, raw.pid, 0)));
    if (pidfd.fd >= 0) {
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd.fd, POLLIN, 0};
        int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
          ::kill(-raw.pid, SIGKILL);
          r.timed_out = true;
        }
        break;
      }
    }
  }
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(raw.pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w == raw.pid) r.status = decode_status(status);
  return r;
}

namespace {

// One process as /proc/<pid>/stat gives it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// Every process /proc lists now (those that vanish while it is read are left out).
std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    auto stat = files::read_file(it->path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid pgrp ..."; comm may hold anything, so parse after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    ProcessEntry e;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &e.state, &ppid, &pgrp) != 3) continue;
    e.pid = static_cast<pid_t>(std::atol(name.c_str()));
    e.ppid = static_cast<pid_t>(ppid);
    e.pgrp = static_cast<pid_t>(pgrp);
    out.push_back(e);
  }
  return out;
}

// `root` and every live process below it, parents before their children.
std::vector<pid_t> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  bool root_alive = false;
  for (const ProcessEntry& e : list_processes()) {
    if (e.state == 'Z' || e.state == 'X') continue;
    if (e.pid == root) root_alive = true;
    children.emplace(e.ppid, e.pid);
  }
  std::vector<pid_t> out;
  if (!root_alive) return out;
  out.push_back(root);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

}  // namespace

void kill_process_tree(pid_t root, std::chrono::milliseconds wait_for_end) {
  if (root <= 0) return;
  // Stopped processes can neither fork nor end, so once a look finds nobody new the whole tree
  // is known and held; a bound keeps a tree that keeps growing from holding the caller for good.
  // Each one held is also watched through a pidfd, opened while it is stopped and so still the
  // process that was found, to see its end without mistaking a later process for it.
  std::set<pid_t> held;
  std::vector<Fd> ends;
  for (int look = 0; look < 64; ++look) {
    bool fresh = false;
    for (pid_t p : process_tree(root)) {
      if (held.insert(p).second) {
        ::kill(p, SIGSTOP);
        if (wait_for_end.count() > 0) ends.emplace_back(static_cast<int>(::syscall(SYS_pidfd_open, p, 0)));
        fresh = true;
      }
    }
    if (!fresh) break;
  }
  for (pid_t p : held) ::kill(p, SIGKILL);
  ::kill(-root, SIGKILL);
  // A killed process lets go of its files, sockets and ports only as it ends, which can take a
  // while on a busy machine: a caller that reuses what the tree held waits for that end here.
  const auto until = std::chrono::steady_clock::now() + wait_for_end;
  for (const Fd& end : ends) {
    if (end.fd < 0) continue;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      ::pollfd pfd{end.fd, POLLIN, 0};
      const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
  }
}

void kill_owned_trees_at_exit() {
  std::vector<pid_t> roots;
  {
    std::lock_guard lock(owned_trees_mu);
    roots.assign(owned_trees.begin(), owned_trees.end());
  }
  for (pid_t root : roots) kill_process_tree(root);
}

std::vector<GroupMember> process_group_members(pid_t group) {
  std::vector<GroupMember> out;
  if (group <= 0) return out;
  if (::kill(-group, 0) != 0 && errno == ESRCH) return out;
  for (const ProcessEntry& e : list_processes()) {
    if (e.pgrp != group || e.state == 'X') continue;
    out.push_back({e.pid, e.state == 'Z'});
  }
  return out;
}

bool process_group_running(pid_t group) {
  for (const GroupMember& m : process_group_members(group)) {
    if (!m.zombie) return true;
  }
  return false;
}

namespace {

// How often an ending group is looked at.
constexpr auto kGroupPoll = std::chrono::milliseconds(50);

asio::awaitable<void> kill_group_after(ChildProcess child, std::chrono::milliseconds grace,
                                       std::function<void()> after_end) {
  const pid_t group = child.pid();
  asio::steady_timer timer(io());
  // Until the grace is over, then (only when someone waits for the end) as long again after the
  // SIGKILL.
  auto deadline = std::chrono::steady_clock::now() + grace;
  bool killed = false;
  for (;;) {
    // Reaping the leader once it ended keeps it from lingering as a zombie.
    child.try_wait();
    if (!process_group_running(group)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (killed) break;
      child.kill(SIGKILL);
      killed = true;
      if (!after_end) co_return;
      deadline = std::chrono::steady_clock::now() + grace;
    }
    timer.expires_after(kGroupPoll);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  if (!after_end) co_return;
  try {
    auto run = run_blocking(std::move(after_end));
    co_await std::move(run);
  } catch (...) {
    report_error("couldn't clean up after a process group");
  }
}

}  // namespace

void terminate_group(ChildProcess child, std::chrono::milliseconds grace,
                     std::function<void()> after_end) {
  if (!child) return;
  child.kill(SIGTERM);
  try {
    spawn_detached(io(), kill_group_after(child, grace, std::move(after_end)), "ending a process group");
  } catch (...) {
    // Nothing can wait for the grace period: end the group now rather than never.
    child.kill(SIGKILL);
  }
}

void terminate_groups_blocking(const std::vector<pid_t>& groups, std::chrono::milliseconds grace) {
  for (pid_t g : groups) {
    if (g > 0) ::kill(-g, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    bool any = false;
    for (pid_t g : groups) {
      if (process_group_running(g)) {
        any = true;
        break;
      }
    }
    if (!any) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kGroupPoll);
  }
  for (pid_t g : groups) {
    if (g > 0) ::kill(-g, SIGKILL);
  }
}

std::optional<fs::path> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (is_executable_file(p)) return fs::path(p);
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return fs::path(candidate);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string append_path_entry(std::string_view path_value, std::string_view dir) {
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    if (path_value.substr(start, end - start) == dir) return std::string(path_value);
    start = end + 1;
  }
  if (path_value.empty()) return std::string(dir);
  std::string out(path_value);
  if (out.back() != ':') out += ':';
  out += dir;
  return out;
}

}  // namespace morvane::core
