// A running `morvane --mcp` with its standard input, output and error on pipes, for tests that
// talk to it line by line, send it signals or close its pipes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace morvane::test {

class McpProcess {
 public:
  struct Options {
    std::vector<std::string> args;      // after "--mcp"
    std::vector<std::string> env;       // "K=V" entries added to (or replacing K in) ours
    int stdin_fd = -1;                  // when set, used as the child's stdin instead of a pipe
    int stdout_fd = -1;                 // when set, used as the child's stdout instead of a pipe
    std::string cwd;                    // working folder of the child (default: ours)
    std::vector<std::string> command;   // when set, the whole command line of another server
  };

  explicit McpProcess(Options opts) {
    std::vector<std::string> argv = {morvane_binary().string(), "--mcp"};
    argv.insert(argv.end(), opts.args.begin(), opts.args.end());
    if (!opts.command.empty()) argv = opts.command;
    // Merged, not appended: with a variable twice the child would read the first, ours.
    std::vector<std::string> envs = merged_environment(opts.env);
    std::vector<char*> cargv = c_strings(argv), cenv = c_strings(envs);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
    if (opts.stdin_fd < 0 && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (opts.stdout_fd < 0 && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, opts.stdin_fd >= 0 ? opts.stdin_fd : in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, opts.stdout_fd >= 0 ? opts.stdout_fd : out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::string old_cwd;
    if (!opts.cwd.empty()) {
      char buf[4096];
      old_cwd = getcwd(buf, sizeof buf) ? buf : "";
      if (chdir(opts.cwd.c_str()) != 0) throw std::runtime_error("chdir");
    }
    int rc = posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) throw std::runtime_error("chdir back");
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) ::close(in[0]);
    if (out[1] >= 0) ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (out_ >= 0) fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    ::signal(SIGPIPE, SIG_IGN);
  }

  ~McpProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    close_stdin();
    close_stdout();
    if (err_ >= 0) ::close(err_);
  }

  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes raw bytes to the child's standard input.
  void write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(in_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error("write to child failed");
      done += static_cast<std::size_t>(n);
    }
  }
  void send(const std::string& line) { write(line + "\n"); }

  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  void close_stdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The next line of standard output (without its line feed), or nothing when the output ended
  // or nothing came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = out_buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return line;
      }
      if (!fill(out_, out_buf_, deadline)) return std::nullopt;
    }
  }

  // Everything the child writes to standard output until it closes it.
  std::string read_rest(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(out_, out_buf_, deadline)) {
    }
    return std::exchange(out_buf_, {});
  }

  // Everything written to standard error so far (all of it once the child has exited).
  std::string stderr_text() {
    auto deadline = std::chrono::steady_clock::now();
    while (fill(err_, err_buf_, deadline)) {
    }
    return err_buf_;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  bool reaped() const { return reaped_; }

  // Waits for the exit; the exit code, -(signal) when killed, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        // Collect what is left on standard error.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fill(err_, err_buf_, end)) {
        }
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      usleep(5000);
    }
  }

 private:
  // Reads what is available from `fd` into `buf`, waiting until `deadline`. False when the pipe
  // ended or nothing came in time.
  static bool fill(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline) {
    if (fd < 0) return false;
    for (;;) {
      char chunk[65536];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
};

}  // namespace morvane::test
