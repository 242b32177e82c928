// The tool server starts without the window's libraries: a running `morvane --mcp` has none of
// GTK, WebKitGTK or the window module mapped, nor the video module and FFmpeg, nor libgit2,
// libcurl and libsecret (opened the first time they are used), while the window mode still finds
// its module next to the executable and says so clearly when it is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/files.hpp"
#include "mcp/mcp_process.hpp"
#include "support/support.hpp"

using namespace morvane;
using test::McpProcess;
namespace fs = std::filesystem;

namespace {

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"maps","version":"1"}}})";

// The file names of the libraries mapped into a process, one per mapping line that has a path.
std::vector<std::string> mapped_files(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash != std::string::npos) files.push_back(line.substr(slash));
  }
  return files;
}

TEST(ToolServerStart, MapsNoWindowLibraries) {
  McpProcess server({});
  server.send(kInitialize);
  auto reply = server.read_line();
  ASSERT_TRUE(reply) << server.stderr_text();
  ASSERT_NE(reply->find("\"result\""), std::string::npos) << *reply;
  // A tool call after the handshake, so whatever the server loads to serve is loaded by now.
  server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(server.read_line());

  auto files = mapped_files(server.pid());
  ASSERT_FALSE(files.empty());
  bool saw_executable = false;
  for (const auto& file : files) {
    if (fs::path(file).filename() == test::morvane_binary().filename()) saw_executable = true;
    for (const char* window_library :
         {"libmorvane-window", "libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3",
          "libsoup-3", "libmorvane-video", "libavformat", "libavcodec", "libswscale", "libx264",
          "libgit2", "libcurl", "libsecret", "libgnutls", "libldap", "libglib", "libgio"}) {
      EXPECT_EQ(file.find(window_library), std::string::npos) << file;
    }
  }
  EXPECT_TRUE(saw_executable);
  server.close_stdin();
  EXPECT_EQ(server.wait(), 0);
}

TEST(WindowModule, MissingModuleIsNamedInTheError) {
  // A copy of the executable in a folder of its own, where no window module sits beside it.
  files::TempDir dir("morvane-window-module-");
  auto copy = dir.path() / "morvane";
  fs::copy_file(test::morvane_binary(), copy);
  fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
  auto r = test::run_program({copy.string()}, "", {"DISPLAY=:0", "WAYLAND_DISPLAY"},
                             std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  const std::string expected = "error while running Morvane: the window module " +
                               (dir.path() / "libmorvane-window.so").string() +
                               " cannot be loaded (";
  EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
