// Child processes against real programs (sh, cat, sleep).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"

using namespace morvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::ChildOptions;
using core::ChildProcess;
using core::Stdio;

namespace {

class RuntimeEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // as the program's main() does
    core::start_runtime(4);
  }
};
auto* const runtime_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

ChildOptions sh(const std::string& script) {
  ChildOptions o;
  o.argv = {"sh", "-c", script};
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  return o;
}

// True once no process with that pid exists (or only its zombie is left).
bool process_gone(pid_t pid, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

TEST(ChildProcess, ExitCodesAndSignalsAreReported) {
  struct Case {
    std::string script;
    int code;
    int signal;
    std::string text;
  } cases[] = {
      {"exit 0", 0, 0, "exit status: 0"},
      {"exit 3", 3, 0, "exit status: 3"},
      {"exit 255", 255, 0, "exit status: 255"},
      {"kill -TERM $$", -1, SIGTERM, "signal: 15 (SIGTERM)"},
  };
  // A child that keeps its tree ends as its program did.
  for (bool keeper : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(keeper ? "kept tree" : "plain child");
      ChildOptions o = sh(c.script);
      o.own_descendants = keeper;
      auto child = ChildProcess::spawn(o);
      auto st = core::block_on(child.wait());
      EXPECT_EQ(st.code, c.code) << c.script;
      EXPECT_EQ(st.signal, c.signal) << c.script;
      EXPECT_EQ(st.text(), c.text);
      EXPECT_EQ(st.success(), c.code == 0);
      // Asking again gives the same status; the child is reaped once.
      EXPECT_EQ(child.try_wait()->code, c.code);
      EXPECT_EQ(child.wait_blocking().signal, c.signal);
    }
  }
}

// A program run as a kept tree that ends on its own takes with it what it started and left
// running: a child in a session of its own, one whose parent ended at once, a plain child and that
// one's own child. They are gone once its end is seen; its output still comes through whole, and
// a program that can't be started fails the start as a plain child does.
TEST(ChildProcess, AKeptTreeEndsWithItsProgram) {
  // It ends when told to, once the test has seen its three helpers run.
  ChildOptions o = sh(
      "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!; "
      "sh -c 'sleep 301 </dev/null >/dev/null 2>&1 & echo $!'; "
      "sh -c 'sleep 302 & echo $!; wait' & "
      "read go; exit 4");
  o.stdin_mode = Stdio::pipe;
  o.own_descendants = true;
  o.die_with_parent = true;
  auto child = ChildProcess::spawn(o);
  std::vector<pid_t> pids;
  while (pids.size() < 3) {
    auto line = core::block_on(child.read_stdout_line());
    ASSERT_TRUE(line) << "the output ended early";
    pids.push_back(std::stoi(*line));
  }
  for (pid_t p : pids) EXPECT_EQ(::kill(p, 0), 0) << p << " isn't running";
  core::block_on(child.write_stdin("go\n"));
  EXPECT_EQ(core::block_on(child.wait()).code, 4);
  for (pid_t p : pids) {
    EXPECT_TRUE(::kill(p, 0) != 0 && errno == ESRCH) << p << " outlived the program";
    ::kill(p, SIGKILL);  // what the old code left
  }
  EXPECT_FALSE(core::block_on(child.read_stdout_line()).has_value());

  ChildOptions missing;
  missing.argv = {"/nonexistent/program"};
  missing.own_descendants = true;
  try {
    ChildProcess::spawn(missing);
    ADD_FAILURE() << "a missing program started";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "there is no such file or folder");
  }
}

TEST(ChildProcess, ReadsLinesOfBothStreams) {
  auto child = ChildProcess::spawn(sh("printf 'one\\ntwo\\r\\n\\nlast'; printf 'e1\\ne2\\n' >&2"));
  auto lines = core::block_on([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto l = co_await child.read_stdout_line()) out.push_back(*l);
    // The end of the stream stays the end.
    EXPECT_FALSE(co_await child.read_stdout_line());
    while (auto l = co_await child.read_stderr_line()) out.push_back("err:" + *l);
    co_return out;
  }());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last", "err:e1", "err:e2"}));
  EXPECT_TRUE(core::block_on(child.wait()).success());
}

TEST(ChildProcess, LongOutputArrivesWhole) {
  // More than one pipe buffer and one read chunk, in many lines.
  auto child = ChildProcess::spawn(sh("i=0; while [ $i -lt 20000 ]; do echo line$i; i=$((i+1)); done"));
  auto count = core::block_on([&]() -> asio::awaitable<int> {
    int n = 0;
    while (auto l = co_await child.read_stdout_line()) {
      EXPECT_EQ(*l, "line" + std::to_string(n));
      ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(count, 20000);
}

TEST(ChildProcess, WritesStandardInputAndClosesIt) {
  ChildOptions o;
  o.argv = {"cat"};
  o.stdin_mode = o.stdout_mode = Stdio::pipe;
  auto child = ChildProcess::spawn(o);
  std::string big(300000, 'x');
  auto writer = [&]() -> asio::awaitable<void> {
    co_await child.write_stdin("hello\n");
    co_await child.write_stdin(big);
    child.close_stdin();
    child.close_stdin();  // idempotent
  };
  // Read while writing: cat blocks once its output pipe is full.
  using namespace asio::experimental::awaitable_operators;
  auto out = core::block_on([&]() -> asio::awaitable<std::string> {
    co_return co_await (writer() && child.read_stdout_all());
  }());
  EXPECT_EQ(out, "hello\n" + big);
  EXPECT_TRUE(core::block_on(child.wait()).success());
}

TEST(ChildProcess, StandardInputIsDevNullUnlessAskedFor) {
  ChildOptions o;
  o.argv = {"cat"};
  o.stdout_mode = Stdio::pipe;
  auto child = ChildProcess::spawn(o);
  EXPECT_EQ(core::block_on(child.read_stdout_all()), "");
  EXPECT_TRUE(core::block_on(child.wait()).success());
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFails) {
  ChildOptions o = sh("exec 0<&-; sleep 0.05");
  o.stdin_mode = Stdio::pipe;
  auto child = ChildProcess::spawn(o);
  core::block_on(child.wait());
  try {
    core::block_on(child.write_stdin("data"));
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "the other side stopped reading");
  }
}

TEST(ChildProcess, TwoWaitersGetTheSameStatus) {
  auto child = ChildProcess::spawn(sh("sleep 0.1; exit 7"));
  std::atomic<int> done{0}, sevens{0};
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(core::io(), [&, child]() mutable -> asio::awaitable<void> {
      auto st = co_await child.wait();
      if (st.code == 7) ++sevens;
      ++done;
    }, asio::detached);
  }
  EXPECT_EQ(child.wait_blocking().code, 7);
  for (int i = 0; i < 500 && done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sevens, 2);
}

TEST(ChildProcess, WebTokenIsNeverPassedOn) {
  ::setenv("MORVANE_WEB_TOKEN", "secret-from-parent", 1);
  ::setenv("MORVANE_CHILD_TEST_KEEP", "kept", 1);
  ::setenv("MORVANE_CHILD_TEST_DROP", "dropped", 1);
  ChildOptions o = sh("echo \"${MORVANE_WEB_TOKEN-unset} ${MORVANE_CHILD_TEST_KEEP-unset} "
                      "${MORVANE_CHILD_TEST_DROP-unset} ${EXTRA-unset}\"");
  o.env_remove = {"MORVANE_CHILD_TEST_DROP"};
  o.env_set = {{"EXTRA", "a=b"}, {"MORVANE_WEB_TOKEN", "explicit"}};
  auto r = core::run_capture(o);
  EXPECT_EQ(r.out, "unset kept unset a=b\n");

  // A cleared environment gets only what is set, and still never the token.
  ChildOptions c = sh("env");
  c.argv[0] = "/bin/sh";
  c.env_clear = true;
  c.env_set = {{"ONLY", "1"}, {"MORVANE_WEB_TOKEN", "x"}};
  auto rc = core::run_capture(c);
  EXPECT_EQ(rc.out.find("MORVANE_WEB_TOKEN"), std::string::npos) << rc.out;
  EXPECT_NE(rc.out.find("ONLY=1"), std::string::npos) << rc.out;
  EXPECT_EQ(rc.out.find("MORVANE_CHILD_TEST_KEEP"), std::string::npos) << rc.out;
  ::unsetenv("MORVANE_WEB_TOKEN");
}

TEST(ChildProcess, ProgramsAreFoundAlongTheChildsPath) {
  files::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  write_script(bin / "mv-only-here", "echo found-in-child-path");

  ChildOptions o;
  o.argv = {"mv-only-here"};
  o.stdout_mode = Stdio::pipe;
  o.env_set = {{"PATH", "/nonexistent:" + bin.string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(core::run_capture(o).out, "found-in-child-path\n");

  // Not on the child's PATH: not found, although it would be along ours.
  ChildOptions missing;
  missing.argv = {"sh", "-c", "true"};
  missing.env_set = {{"PATH", bin.string()}};
  try {
    ChildProcess::spawn(missing);
    FAIL() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "there is no such file or folder");
  }

  // An empty PATH entry never means the working folder.
  write_script(dir.path() / "mv-in-cwd", "echo ran");
  ChildOptions empty_entry;
  empty_entry.argv = {"mv-in-cwd"};
  empty_entry.cwd = dir.path();
  for (std::string path : {"", ":", "::/usr/bin", "/usr/bin:"}) {
    empty_entry.env_set = {{"PATH", path}};
    EXPECT_THROW(ChildProcess::spawn(empty_entry), Error) << "PATH=" << path;
  }
}

TEST(ChildProcess, StartFailuresCarryTheSystemsText) {
  files::TempDir dir;
  std::ofstream(dir.path() / "plain") << "not a program";
  struct Case {
    ChildOptions o;
    std::string text;
  };
  ChildOptions not_exec;
  not_exec.argv = {(dir.path() / "plain").string()};
  ChildOptions no_cwd;
  no_cwd.argv = {"true"};
  no_cwd.cwd = dir.path() / "missing";
  ChildOptions nothing;
  for (auto& c : {Case{not_exec, "permission was refused"},
                  Case{no_cwd, "there is no such file or folder"},
                  Case{nothing, "there is no such file or folder"}}) {
    try {
      ChildProcess::spawn(c.o);
      ADD_FAILURE() << "started";
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), c.text);
    }
    EXPECT_THROW(core::run_capture(c.o), Error);
  }
}

TEST(ChildProcess, RunsInTheGivenFolder) {
  files::TempDir dir;
  ChildOptions o = sh("pwd -P");
  o.cwd = dir.path();
  EXPECT_EQ(core::run_capture(o).out, fs::canonical(dir.path()).string() + "\n");
}

TEST(ChildProcess, KillReachesTheWholeGroup) {
  auto child = ChildProcess::spawn(sh("sleep 30 & echo $!; wait"));
  auto line = core::block_on(child.read_stdout_line());
  ASSERT_TRUE(line);
  pid_t grandchild = std::stoi(*line);
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_EQ(::getpgid(grandchild), child.pid());
  child.kill();
  EXPECT_EQ(core::block_on(child.wait()).signal, SIGKILL);
  EXPECT_TRUE(process_gone(grandchild));
  child.kill();  // the group is gone: ignored
}

TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  ChildProcess with, without;
  std::thread([&] {
    ChildOptions o;
    o.argv = {"sleep", "30"};
    o.die_with_parent = true;
    with = ChildProcess::spawn(o);
    o.die_with_parent = false;
    without = ChildProcess::spawn(o);
  }).join();
  EXPECT_EQ(with.wait_blocking().signal, SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(without.try_wait());
  without.kill(SIGTERM);
  EXPECT_EQ(without.wait_blocking().signal, SIGTERM);
}

TEST(ChildProcess, DroppingTheHandleKillsOnlyWhenAsked) {
  pid_t killed = 0, kept = 0;
  {
    ChildOptions o;
    o.argv = {"sleep", "30"};
    o.kill_on_drop = true;
    killed = ChildProcess::spawn(o).pid();
    o.kill_on_drop = false;
    kept = ChildProcess::spawn(o).pid();
  }
  EXPECT_TRUE(process_gone(killed));
  EXPECT_FALSE(process_gone(kept, std::chrono::milliseconds(100)));
  ::kill(kept, SIGKILL);
  // Reaped in the background: no zombie is left behind.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::kill(kept, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(kept, 0), 0);
  EXPECT_NE(::kill(killed, 0), 0);
}

TEST(ChildProcess, OnlyTheThreeStreamsAreInherited) {
  // A descriptor opened without O_CLOEXEC somewhere in the process does not leak into children.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto r = core::run_capture(sh("ls /proc/$$/fd"));
  ::close(leaky);
  EXPECT_EQ(r.out, "0\n1\n2\n") << r.out;
}

TEST(ChildProcess, ChildrenGetDefaultSignalHandling) {
  // We ignore SIGPIPE; a child must not inherit that.
  auto st = core::run_capture(sh("grep SigIgn /proc/$$/status"));
  EXPECT_EQ(st.out, "SigIgn:\t0000000000000000\n");
}

TEST(RunCapture, CapturesOutputsInputAndExitCode) {
  auto r = core::run_capture(sh("cat; echo err >&2; exit 4"), std::string("in put\n"));
  EXPECT_EQ(r.out, "in put\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status.code, 4);
  EXPECT_FALSE(r.timed_out);
  // Without input, standard input is at its end at once.
  EXPECT_EQ(core::run_capture(sh("cat; echo end")).out, "end\n");
}

TEST(RunCapture, TimeLimitKillsTheGroup) {
  auto started = std::chrono::steady_clock::now();
  auto r = core::run_capture(sh("sleep 30"), std::nullopt, std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // Streams closed early, the child still running: the limit still holds.
  auto quiet = core::run_capture(sh("exec >&- 2>&-; sleep 30"), std::nullopt,
                                 std::chrono::milliseconds(200));
  EXPECT_TRUE(quiet.timed_out);
}
