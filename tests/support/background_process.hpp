// A program started for a test that keeps running while the test talks to it: its standard error
// is collected on a thread of its own, and it is ended (TERM, then KILL) when the object dies.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

class BackgroundProcess {
 public:
  // env entries "K=V" are added to (or replace in) the current environment, entries "K" remove K.
  BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until the standard error holds `text`; false on timeout or when the program ended.
  bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout);
  // What the program wrote to its standard error so far; all of it once wait_exit saw its end.
  std::string stderr_text();
  // Waits for the program's end; its exit code, or nothing on timeout (-1 when killed by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int err_fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string err_;
  bool err_closed_ = false;
  std::optional<int> exit_code_;
};

// A port that was free a moment ago on 127.0.0.1, for a test that must name the port a program
// binds. It lies below the system's ephemeral range, so no server that asks for port 0 and no
// outgoing connection (the other tests' own) can take it before the program binds it.
unsigned short free_loopback_port();

// Whether a new server could listen on 127.0.0.1:port now (as servers do: connections of an
// earlier one still in TIME_WAIT don't count).
bool port_free(unsigned short port);

}  // namespace morvane::test
