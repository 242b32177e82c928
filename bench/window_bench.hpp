// Shared by the window benchmarks: a program started with its standard output read line by line
// as it comes (the window's probe answers there), its process tree and each process's PSS.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace morvane::bench {

// The wall clock in milliseconds since the Unix epoch: the clock the program's start marks and
// the page's performance.timeOrigin are read on.
inline double epoch_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A started program. Its standard error goes to /dev/null, its standard output is read by
// next_line. Ended (SIGTERM, then SIGKILL after 20 s) when the object goes.
class Program {
 public:
  Program(std::vector<std::string> argv, const std::vector<std::string>& env) {
    std::vector<std::string> envs = test::merged_environment(env);
    std::vector<char*> cargv = test::c_strings(argv), cenv = test::c_strings(envs);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    started_ms = epoch_ms();
    int rc = ::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = out[0];
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    stop();
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // The rest of the next line of standard output that begins with `prefix`, or nothing when the
  // output ended or `limit` passed first. `at_ms` gets the wall-clock time the line was read.
  std::optional<std::string> next_line(std::string_view prefix, std::chrono::milliseconds limit,
                                       double* at_ms = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) {
          if (at_ms) *at_ms = epoch_ms();
          return line.substr(prefix.size());
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits up to `limit` for the program to end by itself; true when it did.
  bool wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || r < 0) {
        pid_ = 0;
        return true;
      }
      ::usleep(2000);
    }
    return false;
  }

  // SIGTERM, then SIGKILL when it has not ended within 20 s.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(20))) {
      ::kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
  }

  double started_ms = 0;

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buffer_;
};

// The process's name as the system shows it (comm), empty when it is gone.
inline std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A field of the process's smaps_rollup in KiB, 0 when it or the process is gone.
inline long rollup_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key.size() == field.size() + 1 && key.compare(0, field.size(), field) == 0 && key.back() == ':') {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// The process's proportional set size in KiB: its own pages, and its share of those it maps with
// other processes (which also depends on what else runs on the machine).
inline long pss_kib(pid_t pid) { return rollup_kib(pid, "Pss"); }

// The pages only this process maps, in KiB: what ending it would give back, whatever else runs.
inline long private_kib(pid_t pid) {
  return rollup_kib(pid, "Private_Clean") + rollup_kib(pid, "Private_Dirty");
}

// The program measured: MORVANE_BENCH_BINARY names another build, else this build's.
inline std::string program_binary() {
  const char* b = std::getenv("MORVANE_BENCH_BINARY");
  return b && *b ? std::string(b) : test::morvane_binary().string();
}

// The floor: a bare WebKitGTK window showing one small page (bench/floor/bare_window.cpp), built
// beside the benchmarks; it prints "[floor] ready" once its page has loaded.
inline std::string floor_binary() {
  return (test::morvane_binary().parent_path() / "bench_floor_window").string();
}

// A user's Home in `home`: the first-run screen was finished once (settings) and the agent program
// is installed where the program looks for it (a stand-in that answers its version), so the window
// opens on Home instead of the first-run screen that covers it.
inline void make_users_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "data" / "morvane");
  std::ofstream(home / "data" / "morvane" / "settings.json") << R"({"setupDone": true})";
  const auto bin = home / ".local" / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "claude") << "#!/bin/sh\necho '2.0.0 (Claude Code)'\n";
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
}

// Every process below `root` (children, their children, ...).
inline std::vector<pid_t> descendants(pid_t root) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      pid_t child = 0;
      while (in >> child) {
        out.push_back(child);
        todo.push_back(child);
      }
    }
  }
  return out;
}

}  // namespace morvane::bench
