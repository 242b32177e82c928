/*
 * Starts a child program with stdin and stdout on /dev/null and stderr on a pipe, which a reader
 * thread drains into a shared buffer until end of file. The buffer and the closed flag are guarded
 * by one mutex, and each change wakes those waiting for text. The exit code is collected by
 * polling and then remembered; it has no lock of its own, so waiting for the exit, reading the
 * text and destroying the object belong on one thread.
 */
#include "support/background_process.hpp"

#include "servers/dev_server.hpp"
#include "support/support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace morvane::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env) {
  std::vector<std::string> envs = merged_environment(env);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = c_strings(args), cenv = c_strings(envs);

  int err[2];
  // O_CLOEXEC keeps both ends out of other programs spawned meanwhile; an inherited write end
  // would delay end of file. The dup2 onto 2 clears the flag for the child's copy.
  if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  int rc = posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  ::close(devnull);
  // posix_spawnp returns the error number instead of setting errno. The destructor doesn't run
  // after a throwing constructor, so the read end is closed here.
  if (rc != 0) {
    ::close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  err_fd_ = err[0];
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Locked only after the blocking read, so a silent child doesn't hold up the other methods.
      std::lock_guard lock(mu_);
      if (n <= 0) {
        err_closed_ = true;
        cv_.notify_all();
        return;
      }
      err_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  });
}

BackgroundProcess::~BackgroundProcess() {
  // Signals go only to a child not yet reaped; after that the system may give its pid to another
  // process.
  if (!exit_code_) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
  }
  // The reader uses err_fd_ until end of file, so it is joined before the descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool BackgroundProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The wait also ends when the stream closes, so the second search tells a match from a mere end.
  return cv_.wait_for(lock, timeout, [&] {
    return err_.find(text) != std::string::npos || err_closed_;
  }) && err_.find(text) != std::string::npos;
}

std::string BackgroundProcess::stderr_text() {
  std::unique_lock lock(mu_);
  // Once the program has ended, what it wrote is read to the end first: the reader may still be
  // draining the pipe (bounded, for a child of the program that keeps the pipe open).
  if (exit_code_) cv_.wait_for(lock, std::chrono::seconds(10), [&] { return err_closed_; });
  return err_;
}

std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Checked before the deadline, so even a zero timeout polls once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

unsigned short free_loopback_port() {
  // The dev server's own choice, below the ephemeral range.
  auto port = servers::free_local_port();
  if (!port) throw std::runtime_error("no free loopback port");
  return *port;
}

bool port_free(unsigned short port) { return servers::loopback_port_free(AF_INET, port); }

}  // namespace morvane::test
