// Hidden partial files at the program's end: whatever exports are still making files when the
// program ends (one just taking its name, others starting after the end has begun), none of their
// hidden files is left in the folder once the process is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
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

// An export's output written into its partial file stays the file its maker locked: a start of
// the program meanwhile (which removes unlocked, settled partial files as a killed export's) never
// takes a live export's finished bytes, and the name takes exactly what was written. The ZIP
// writer and the page formats both write so; a link put at the partial name is never followed.
TEST(PartialFilesWhileMade, TheOutputWrittenIntoOneKeepsItsMakersLock) {
  files::TempDir dir;
  const std::string big(3 << 20, 'b');
  const std::pair<std::function<void(const fs::path&)>, std::string> writers[] = {
      {[&](const fs::path& p) { files::write_output_file(p, "%PDF-1.7 whole"); }, "%PDF-1.7 whole"},
      {[&](const fs::path& p) {
         const int fd = files::open_output_file(p);
         ASSERT_EQ(files::write_fully(fd, big), 0);
         ::close(fd);
       },
       big},
  };
  int n = 0;
  for (const auto& [write, bytes] : writers) {
    SCOPED_TRACE(n);
    auto partial = std::make_shared<files::PartialFile>(dir.path() / ("Race" + std::to_string(++n) + ".pdf"));
    files::write_output_file(partial->path(), "an earlier, longer attempt at the file");
    write(partial->path());
    // Settled, as a killed export's partial file would be by the next start.
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, partial->path().c_str(), old, 0), 0);
    EXPECT_EQ(files::remove_abandoned_partials(dir.path()), 0u);
    ASSERT_TRUE(files::entry_exists(partial->path()));
    const fs::path taken = partial->commit();
    EXPECT_EQ(files::read_file(taken), bytes);
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Race1.pdf", "Race2.pdf"}));

  // Outside a partial file: created, never written through a link at the name.
  files::write_file_atomic(dir.path() / "secret.txt", "kept");
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "picture.png");
  EXPECT_THROW(::close(files::open_output_file(dir.path() / "picture.png")), Error);
  EXPECT_EQ(files::read_file(dir.path() / "secret.txt"), "kept");
}
