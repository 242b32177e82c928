/*
 * Runs git commands for tests and starts a Python git host as a background process. The host
 * reports its port through a file, which the constructor polls for before it builds the origin
 * address.
 */
#include "support/git_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/support.hpp"

namespace morvane::test {

namespace {

// The system's own Python starts the host much faster than a version-manager shim.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// For "host.log" this gives "host.log.port"; the host is told this path and the constructor polls
// the same one.
fs::path port_file_for(const fs::path& log) { return fs::path(log.string() + ".port"); }

}  // namespace

std::string git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", folder.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_program(argv);
  // A failed expectation marks the test as failed but doesn't stop it, so the output is still
  // returned.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

LoopbackGitHost::LoopbackGitHost(const fs::path& root, const std::string& password, const fs::path& log)
    : process_({python(), std::string(MORVANE_SOURCE_DIR) + "/tests/fakes/git_host.py", root.string(),
                "x-access-token", password, port_file_for(log).string(), log.string()},
               {}) {
  const fs::path port_file = port_file_for(log);
  // Waits at most 1200 × 25 ms = 30 seconds.
  for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  origin_ = "http://127.0.0.1:" + files::read_file(port_file).value_or("");
}

}  // namespace morvane::test
