// Helpers shared by the tests: temporary folders, running the real binary, small HTTP requests.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/json_fwd.hpp"

namespace morvane::events {
class EventReceiver;
}

namespace morvane::test {

namespace fs = std::filesystem;

// The built morvane executable.
fs::path morvane_binary();

// A temporary folder that lasts until the test process ends and is removed then: for the private
// HOME (or cache) a test executable sets up once, which the runtime's threads and static objects
// may still use after the last test. A forked child that exits leaves it alone.
files::TempDir& lasting_temp_dir(std::string_view prefix);

// The payload of the next event named `name` that `accept` takes (any, when it is empty) on the
// receiver, skipping others, or nothing when none came within `limit`.
std::optional<Json> next_event(events::EventReceiver& receiver, std::string_view name,
                               std::chrono::milliseconds limit,
                               const std::function<bool(const Json&)>& accept = {});

// A running child process with captured standard output and error (for tests).
struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// An inotify descriptor (close-on-exec, non-blocking) whose events are handed out one at a time,
// in the order reported: one read can bring many events, and those after the first are kept for
// the next calls, so none is missed.
class InotifyEvents {
 public:
  InotifyEvents();
  ~InotifyEvents();
  InotifyEvents(const InotifyEvents&) = delete;
  InotifyEvents& operator=(const InotifyEvents&) = delete;

  // Watches `folder` for the events of `mask`: the watch's number, or -1 when it can't.
  int watch(const fs::path& folder, std::uint32_t mask);
  // The name of the next entry reported (the empty text for an event on a watched folder itself),
  // of the watch `from` alone when one is given (the others' events are passed over), waiting up
  // to `timeout`; nothing when none came.
  std::optional<std::string> next_name(std::chrono::milliseconds timeout, std::optional<int> from = std::nullopt);
  // Ends the watches; later calls of next_name answer nothing.
  void close();

 private:
  int fd_ = -1;
  std::deque<std::pair<int, std::string>> pending_;  // watch, name: read and not yet handed out
};

// The current environment with env entries "K=V" added (or replacing K), entries "K" alone
// removing K.
std::vector<std::string> merged_environment(const std::vector<std::string>& env);

// Whether `pid` names a live (not zombie) process.
bool process_runs(int pid);

// A TCP socket listening on 127.0.0.1 at a free port, for a peer the test plays itself (a server
// that never answers, a proxy): its descriptor and port, or -1 and 0 when none could be made.
std::pair<int, std::uint16_t> loopback_listener();

// The current PATH without the folders that hold an executable `program`: a test that needs a
// program to be absent (the agent program, a package manager) sets this as its PATH, so the same
// program installed anywhere on the machine changes nothing, while the system's own tools stay.
std::string path_without(std::string_view program);

// Pointers to the texts, ending with a null pointer, as execve and posix_spawn take them.
std::vector<char*> c_strings(std::vector<std::string>& texts);

// Runs a program to its end with the given standard input text; env entries "K=V" are added to
// (or replace in) the current environment, entries "K" alone remove K.
RunResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                      const std::vector<std::string>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A loopback port that refuses every connection for as long as this lives: bound and never
// listening, so that no other program can take it meanwhile (as it could a port bound and let go,
// on a machine busy with other servers).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}".
  std::string url(std::string_view path = "/") const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace morvane::test
