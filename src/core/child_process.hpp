// Child processes: the one way the program starts other programs.
//
// Every child is started without a shell from an argument list, in a process group of its own
// (so a kill reaches its grandchildren too), with pipes opened O_CLOEXEC, standard input
// /dev/null unless the caller asks for a pipe, and MORVANE_WEB_TOKEN removed from its
// environment whatever the caller passes. A program name without "/" is looked up along the
// CHILD's PATH (the one it will get, after overrides), never the caller's; empty PATH entries
// (which would mean "the current folder") are skipped. Children are reaped by pid only.
//
// Asynchronous use (from coroutines on core::io()):
//
//   core::ChildOptions opt;
//   opt.argv = {"claude", "-p", "--output-format", "stream-json"};
//   opt.cwd = project_folder;
//   opt.env_set = {{"PATH", agent_path}};
//   opt.stdin_mode = opt.stdout_mode = opt.stderr_mode = core::Stdio::pipe;
//   opt.die_with_parent = true;
//   auto child = core::ChildProcess::spawn(opt);          // throws Error
//   co_await child.write_stdin(line + "\n");
//   while (auto line = co_await child.read_stdout_line()) { ... }   // nothing at end of output
//   core::ExitStatus st = co_await child.wait();
//
// Blocking use (from the blocking pool or a plain thread, never a run-time thread):
//
//   core::CaptureResult r = core::run_capture(opt);      // r.status, r.out, r.err
//
// ChildProcess is a cheap shared handle: copies refer to the same child, so one task may read
// stdout while another reads stderr, a third writes stdin and a stop command kills it. One
// stream must not be read by two tasks at once, and stdin must not be written by two at once.
// When the last handle goes away the child is killed (kill_on_drop) or left running; either way
// it is reaped in the background, so it never stays a zombie.
#pragma once
#include <sys/types.h>

#include <csignal>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::core {

// What a standard stream of the child is connected to.
enum class Stdio {
  null,     // /dev/null (the default for all three)
  pipe,     // a pipe to us
  inherit,  // our own stream (avoid in tool-server mode: our stdout is the protocol)
};

struct ChildOptions {
  // Program and arguments; argv[0] without "/" is looked up along the child's PATH.
  std::vector<std::string> argv;
  // Working folder of the child; empty: ours.
  std::filesystem::path cwd;
  // Start from an empty environment instead of ours.
  bool env_clear = false;
  // Variables set (or replaced) in the child's environment, in order.
  std::vector<std::pair<std::string, std::string>> env_set;
  // Variables removed from the child's environment (after env_set).
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::null;
  Stdio stderr_mode = Stdio::null;
  // The child gets SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG). Start such
  // children from long-lived threads (the run time's or the blocking pool's), not short-lived ones.
  bool die_with_parent = false;
  // Dropping the last handle of a running child kills its process group (its whole tree, with
  // own_descendants).
  bool kill_on_drop = false;
  // The child is the keeper of the program's tree: a process of ours in the same group, with the
  // program below it, that is the reaper of every orphaned descendant (PR_SET_CHILD_SUBREAPER), so
  // whatever the program starts stays below it, also a process that leaves its group and session
  // (setsid) or whose parent has ended, and kill_tree reaches all of them. Once the program has
  // ended (or, with die_with_parent, the process that started it), the keeper ends what is left
  // below it and then ends as the program did (the same exit code or signal). For children that
  // run other people's scripts (dev servers).
  bool own_descendants = false;
};

struct ExitStatus {
  int code = -1;   // the exit code, -1 when ended by a signal
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string text() const;
};

class ChildProcess {
 public:
  // Starts the child. Throws Error on failure: the message is the system's error text
  // ("No such file or directory (os error 2)" for a program that is not found, also when it was
  // looked up along PATH), without added words; callers put their own context around it.
  static ChildProcess spawn(const ChildOptions& options);

  ChildProcess() = default;  // an empty handle
  explicit operator bool() const { return impl_ != nullptr; }

  pid_t pid() const;

  // One line of standard output/error without its "\n" (and a "\r" before it); the last line is
  // given even without a final line break; nothing at the end of the stream. Needs Stdio::pipe.
  // Invalid UTF-8 is passed through unchanged. Read errors end the stream. A line longer than
  // `max` bytes comes as several pieces of at most `max` bytes (as a terminal wraps it), each cut
  // before a UTF-8 sequence that would not fit whole; no more than about `max` bytes are held.
  boost::asio::awaitable<std::optional<std::string>> read_stdout_line(std::size_t max = std::string::npos);
  boost::asio::awaitable<std::optional<std::string>> read_stderr_line(std::size_t max = std::string::npos);
  // The next piece of standard output as it arrives, at most `max` bytes; empty at its end.
  boost::asio::awaitable<std::string> read_stdout_some(std::size_t max = 4096);
  // Everything still to come on the stream, until its end.
  boost::asio::awaitable<std::string> read_stdout_all();
  boost::asio::awaitable<std::string> read_stderr_all();

  // Writes all bytes to standard input (needs Stdio::pipe). Throws Error when the child no longer
  // reads it (the pipe is closed: "Broken pipe (os error 32)").
  boost::asio::awaitable<void> write_stdin(std::string data);
  // Closes our end of standard input, so the child sees its end. Idempotent.
  void close_stdin();

  // Waits for the child to end and reaps it; every caller gets the same status.
  boost::asio::awaitable<ExitStatus> wait();
  // The status when the child has ended (reaping it), otherwise nothing. Never waits.
  std::optional<ExitStatus> try_wait();
  // Blocks the calling thread until the child ends. Never call it on a run-time thread.
  ExitStatus wait_blocking();

  // Sends the signal (default SIGKILL) to the child's whole process group. Failures (the group
  // is already gone) are ignored.
  void kill(int signal = SIGKILL) const;
  // Sends the signal to the child alone, not to the rest of its group; nothing once the child
  // was reaped (its pid may be someone else's by then). Failures are ignored.
  void signal_child(int signal) const;
  // Kills the child, everything below it and its process group (kill_process_tree), waiting
  // up to `wait_for_end` for the killed processes to have ended. Blocking for the few reads of
  // /proc it takes (and that wait); never fails.
  void kill_tree(std::chrono::milliseconds wait_for_end = std::chrono::milliseconds(0)) const;

  struct Impl;

 private:
  explicit ChildProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

struct CaptureResult {
  ExitStatus status;
  std::string out;  // standard output (empty unless stdout_mode is pipe)
  std::string err;  // standard error (empty unless stderr_mode is pipe)
  bool timed_out = false;
};

// Runs a child to its end, blocking the calling thread (the blocking pool or a plain thread).
// Standard output and error are captured (stdout_mode/stderr_mode null in `options` become pipe;
// inherit stays inherit). `input` is written to standard input and then closed; without input
// standard input is /dev/null. With a time limit, a child still running at the limit has its group
// killed and timed_out is set. Throws Error when the child cannot be started.
CaptureResult run_capture(ChildOptions options, std::optional<std::string> input = std::nullopt,
                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Looks a program up along a PATH value ("a:b:c", empty entries skipped): the first entry holding
// an executable regular file of that name. A name containing "/" is returned as it is when it is
// executable. Nothing when not found.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

// A PATH value with `dir` appended, unless one of its entries already equals `dir` exactly (then
// the value is returned unchanged). Never makes an empty entry: an empty value gives `dir` alone.
std::string append_path_entry(std::string_view path_value, std::string_view dir);

// Whether a process of the group still runs. Members that have died but wait to be reaped
// (zombies) hold no files and count as gone.
bool process_group_running(pid_t group);

// The processes of a process group, from /proc: each one's pid, and whether it has died and waits
// to be reaped (a zombie). Empty when the group is gone.
struct GroupMember {
  pid_t pid = 0;
  bool zombie = false;
};
std::vector<GroupMember> process_group_members(pid_t group);

// Asks the child's process group to end (SIGTERM) and returns at once; in the background, on the
// run time, the group is killed (SIGKILL) if anything of it still runs after `grace`. The handle
// is kept until then, so dropping the caller's copies never kills the group early. `after_end`,
// when given, runs on the blocking pool once no process of the group runs any more (after a
// SIGKILL, waited for up to `grace` more). Never fails.
void terminate_group(ChildProcess child, std::chrono::milliseconds grace,
                     std::function<void()> after_end = {});

// The same for several process groups at once, blocking the calling thread until none of them
// runs or `grace` has passed; whatever still runs then is killed. For the program's end, where no
// run-time task may be relied on. Never fails.
void terminate_groups_blocking(const std::vector<pid_t>& groups, std::chrono::milliseconds grace);

// Kills the process `root` and every process below it, also those that left its group or
// session: the tree is stopped (SIGSTOP) from the top down, looked at again until no new process
// turns up (so nothing forks past the kill), then each one gets SIGKILL, and `root`'s process
// group too. A process whose parent ended before this is below the nearest ancestor that reaps
// orphans (see ChildOptions::own_descendants), or nobody's. With `wait_for_end`, it then waits
// up to that long until every process of the tree has ended (so its sockets and ports are free
// again). Never fails.
void kill_process_tree(pid_t root, std::chrono::milliseconds wait_for_end = std::chrono::milliseconds(0));

// For the end of the program: kill_process_tree for every child started with own_descendants
// that has not been reaped yet, so no script's detached child outlives the program. Never fails.
void kill_owned_trees_at_exit();

// The environment variable that is never passed to any child.
inline constexpr std::string_view kWebTokenVariable = "MORVANE_WEB_TOKEN";

}  // namespace morvane::core
