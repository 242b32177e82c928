// The settings file survives a kill -9 in the middle of writing: it always parses as one whole
// document. The writer is this test binary itself, re-run with a test that writes forever.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account/stores.hpp"
#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

using namespace morvane;
namespace fs = std::filesystem;

// Only run on demand (by the test below): writes settings in a loop until it is killed.
TEST(StoreWriter, DISABLED_WritesUntilKilled) {
  const char* dir = std::getenv("MORVANE_TEST_STORE_DIR");
  ASSERT_NE(dir, nullptr);
  auto stores = account::load_account_stores(dir);
  std::string padding(4000, 'p');  // several pages per write
  for (std::uint64_t i = 0;; ++i) {
    account::put_setting(*stores, "counter", i);
    account::put_setting(*stores, "padding", padding + std::to_string(i));
  }
}

TEST(AccountStoresCrash, FileAlwaysParsesAfterKill9) {
  files::TempDir dir;
  fs::path file = dir.path() / "settings.json";
  for (int round = 0; round < 6; ++round) {
    core::ChildOptions o;
    o.argv = {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=StoreWriter.DISABLED_WritesUntilKilled"};
    o.env_set = {{"MORVANE_TEST_STORE_DIR", dir.path().string()}};
    o.die_with_parent = true;
    auto writer = core::ChildProcess::spawn(o);
    // Let it write for a while (at least until its first round of both keys is stored: the
    // writer stores them with two puts, so before that the file rightly lacks "padding"), then
    // kill it mid-loop. Each put is one whole replace; the kill may land anywhere after this.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(round > 0 || account::read_json_store(file).contains("padding")) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
    writer.kill(SIGKILL);
    EXPECT_EQ(writer.wait_blocking().signal, SIGKILL);

    Json doc = account::read_json_store(file);
    ASSERT_TRUE(doc.is_object()) << "round " << round << ": " << files::read_file(file).value_or("");
    EXPECT_TRUE(doc["counter"].is_number_unsigned());
    ASSERT_TRUE(doc["padding"].is_string());
    EXPECT_EQ(doc["padding"].get<std::string>().rfind(std::string(4000, 'p'), 0), 0u);
  }
}
