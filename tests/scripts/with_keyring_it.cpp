// scripts/with-keyring.sh, which the whole suite and each browser test run in: the command starts
// once the keyring's Secret Service is on the session bus (before, its first call would have the
// bus start the user's own keyring), and by the time the script has returned the keyring daemon
// has ended and removed its folder from XDG_RUNTIME_DIR (a caller that then deletes that folder
// no longer races the daemon's own removal, and no daemon outlives its session), and the
// keyring's files are gone (the daemon wrote them as it ended, after the script had deleted them).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/files.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

TEST(WithKeyring, TheSecretServiceIsUpWhenTheCommandStartsAndItsDaemonHasEndedWhenTheScriptReturns) {
  // What the command sees at its start: whether the Secret Service's name has an owner, and the
  // owner's process.
  const std::string look =
      "q() { dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "\"org.freedesktop.DBus.$1\" string:org.freedesktop.secrets; }; "
      "owned=$(q NameHasOwner); pid=$(q GetConnectionUnixProcessID) || pid=none; "
      "echo \"look: ${owned##* } ${pid##* } $MORVANE_TEST_KEYRING_LOCK\"";
  // Several rounds: the daemon took its name late, and ended late, in some rounds and not others.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    files::TempDir runtime("morvane-keyring-run-");
    auto r = test::run_program({"dbus-run-session", "--", "bash",
                                std::string(MORVANE_SOURCE_DIR) + "/scripts/with-keyring.sh", "sh", "-c", look},
                               "", {"XDG_RUNTIME_DIR=" + runtime.path().string()}, std::chrono::seconds(60));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // dbus-run-session may write notes of its own on the same output.
    auto at = r.out.find("look: ");
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    std::string owned, pid, lock;
    std::istringstream(r.out.substr(at + 6)) >> owned >> pid >> lock;
    ASSERT_EQ(owned, "true") << "the command started before the Secret Service was on the bus";
    ASSERT_TRUE(!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) << r.out;
    EXPECT_FALSE(test::process_runs(std::stoi(pid))) << "the keyring daemon " << pid << " still runs";
    EXPECT_FALSE(fs::exists(runtime.path() / "keyring")) << "the keyring's folder is still there";
    // The keyring's own files (the daemon writes them as it ends) are gone with their folder.
    ASSERT_FALSE(lock.empty()) << r.out;
    EXPECT_FALSE(fs::exists(fs::path(lock).parent_path())) << "the keyring's files stayed";
  }
}

}  // namespace
