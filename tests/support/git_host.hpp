// Git for the tests: the git program run in a folder, and the loopback git host
// (tests/fakes/git_host.py), which serves the bare repositories under a folder over smart HTTP to
// one user and password and logs the requests it gets.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "support/background_process.hpp"

namespace morvane::test {

// Runs `git -C folder args...`, expects it to succeed, and answers its output without the final
// newline.
std::string git(const std::filesystem::path& folder, std::vector<std::string> args);

class LoopbackGitHost {
 public:
  // Serves `root` to the user "x-access-token" with `password`, logging to `log` (the port file is
  // written beside it); returns once the host listens.
  LoopbackGitHost(const std::filesystem::path& root, const std::string& password,
                  const std::filesystem::path& log);
  // "http://127.0.0.1:<port>"
  const std::string& origin() const { return origin_; }

 private:
  BackgroundProcess process_;
  std::string origin_;
};

}  // namespace morvane::test
