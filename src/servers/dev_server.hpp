// Dev servers of project folders: the per-project record, the status the interface sees, the
// supervisor that installs dependencies and runs the folder's dev script, and start/stop.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/child_process.hpp"
#include "core/json_fwd.hpp"
#include "servers/dev_script.hpp"

namespace morvane::servers {

// What the interface knows about one dev server. JSON: state, url, command, logs.
struct Status {
  std::string state = "stopped";  // starting, installing, running, stopped, failed
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::vector<std::string> logs;
};
Json status_to_json(const Status& status);

// One project's dev server, shared by the map, the supervisor and the output readers.
struct DevServerEntry {
  core::AsyncMutex lock;
  core::ChildProcess child;  // the install or the dev script; empty when none is held
  Status status;
  bool stopped = false;  // set once by a stop, never cleared
};

class DevServerMap {
 public:
  core::AsyncMutex lock;  // taken before any entry's lock
  std::map<std::string, std::shared_ptr<DevServerEntry>> entries;
};

// The status of the project's dev server; "stopped" with nothing else when there is none.
boost::asio::awaitable<Status> devserver_status(const std::string& id, DevServerMap& map);

// Stops the project's dev server, detects the folder's dev script (Error "no dev script found
// in package.json" when there is none), stores a fresh entry in "starting" and hands the rest
// to a detached supervisor. Starts and stops are serialised by the map's lock.
boost::asio::awaitable<void> devserver_start(const std::string& id, const std::filesystem::path& folder,
                                             DevServerMap& map);

// Removes the project's entry, marks it stopped and kills the process it holds together with
// everything in its process group, waiting for it to end. Never fails.
boost::asio::awaitable<void> devserver_stop(const std::string& id, DevServerMap& map);

// Publishes `devserver` {projectId, status}: the whole status, after every change of its state
// or address and every line the supervisor adds.
void emit_dev_server_status(const std::string& id, const Status& status);
// Publishes `devserver-log` {projectId, lines}: output lines just added to the status's log (as
// it keeps them: without escape sequences, wrapped at 4 KiB), for an interface that holds the
// rest from the last `devserver` event or the `dev_server` answer.
void emit_dev_server_log(const std::string& id, const std::vector<std::string>& lines);

// ---- pieces of the supervisor (exposed for tests) ----

// The line without terminal escape sequences.
std::string strip_ansi(std::string_view line);
// The first http://localhost... (else http://127.0.0.1...) address a line names; else, for a
// line that ends in a bare port after "listening on", "listening at" or "port" ("listening on
// 29051"), http://localhost:{port}/.
std::optional<std::string> find_dev_server_url(std::string_view line);
// A port that was free a moment ago on the loopback addresses, chosen below the system's range
// for ports it hands out itself, so that no other program's connection or server takes it before
// the dev script binds it; nothing when none is found.
std::optional<std::uint16_t> free_local_port();
// Whether a server could listen on `port` of the loopback address of `family` (AF_INET or
// AF_INET6) right now, as servers do: connections of an earlier one still closing don't count; an
// address family the machine lacks counts as free.
bool loopback_port_free(int family, std::uint16_t port);
// The range the system hands out ports from (its ip_local_port_range; 32768-60999 if unreadable).
std::pair<std::uint16_t, std::uint16_t> ephemeral_port_range();
// "exit code: N" (hexadecimal with 0x when the code's highest bit is set); for a process ended
// by a signal "signal: N (NAME)".
std::string exit_status_text(const core::ExitStatus& status);
// The search path dev servers get as PATH.
std::string dev_server_search_path();

}  // namespace morvane::servers
