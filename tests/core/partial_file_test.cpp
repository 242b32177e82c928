// Hidden partial files at the program's end: whatever exports are still making files when the
// program ends (one just taking its name, others starting after the end has begun), none of their
// hidden files is left in the folder once the process is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/partial_file.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(PartialFilesAtTheEnd, NoneIsLeftBehindByMakersThatRunOnWhileTheProgramEnds) {
  files::TempDir dir;
  const fs::path folder = dir.path();
  // In a process of its own (the end is once per process): eight makers take and drop partial
  // files as fast as they can, the end comes in the middle of it, and they go on trying until the
  // process is gone, as an export's task does on another thread while the program ends.
  EXPECT_EXIT(
      {
        std::atomic<int> made{0};
        for (int t = 0; t < 8; ++t) {
          std::thread([&made, folder, t] {
            for (int n = 0;; ++n) {
              try {
                files::PartialFile file(folder / ("clip-" + std::to_string(t) + "-" + std::to_string(n) + ".mp4"));
                made.fetch_add(1);
              } catch (const Error&) {
                std::this_thread::yield();
              }
            }
          }).detach();
        }
        while (made.load() < 400) std::this_thread::sleep_for(1ms);
        files::remove_partials_at_exit();
        std::this_thread::sleep_for(100ms);
        std::_Exit(made.load() >= 400 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

TEST(PartialFilesAtTheEnd, OnceTheEndHasBegunNoneIsMadeAndTheReasonIsSaid) {
  files::TempDir dir;
  const fs::path folder = dir.path();
  EXPECT_EXIT(
      {
        files::remove_partials_at_exit();
        try {
          files::PartialFile late(folder / "late.mp4");
          std::_Exit(2);
        } catch (const Error& e) {
          const std::string text = error_text(e);
          std::_Exit(text == "couldn't create " + (folder / "late.mp4").string() + ": the program is ending" ? 0 : 3);
        }
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}
