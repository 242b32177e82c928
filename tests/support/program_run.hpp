// One run of the real program in window mode without a display (setup and web bridge, no window),
// with its own home and data folders, for tests that talk to it over loopback HTTP.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/background_process.hpp"
#include "support/http_client.hpp"

namespace morvane::test {

struct ProgramRun {
  files::TempDir home{"morvane-run-"};
  std::unique_ptr<BackgroundProcess> proc;
  std::uint16_t port = 0;
  std::filesystem::path binary;  // the program to run; empty: the built one
  // Whether the program installs the built-in design systems and voices at its first start. Off,
  // the stored settings carry the built-ins' version mark, so a test sees only its own projects.
  bool builtins = false;

  std::filesystem::path data_dir() const { return home.path() / "data" / "morvane"; }

  // Starts the program; `env` adds to the defaults (temporary HOME and XDG_DATA_HOME, no port,
  // no token, no display). When the start line is expected its port is read from it. Without
  // `builtins`, the version mark is added to the stored settings first (they are created if need be).
  void start(std::vector<std::string> env, bool expect_start_line);

  // Waits until something listens on `p` (for runs without a start line).
  void wait_listening(std::uint16_t p);

  // POST /__morvane/call/<cmd> with the body and headers given.
  HttpAnswer call(const std::string& cmd, const std::string& body,
                  std::vector<std::string> headers = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

// True when a TCP connection to 127.0.0.1:port is accepted.
bool can_connect(std::uint16_t port);

}  // namespace morvane::test
