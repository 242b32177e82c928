/*
 * Checks two PATH helpers without starting a process: append_path_entry against a table of
 * strings, and find_program against a temporary tree of real files, because its answer depends on
 * file type and permission bits.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/child_process.hpp"
#include "core/files.hpp"

using namespace morvane;
namespace fs = std::filesystem;

// A final colon already serves as the separator: "/usr/bin:" plus "/d" gives "/usr/bin:/d", not
// "/usr/bin::/d", whose empty entry a POSIX shell reads as the working folder.
TEST(AppendPathEntry, AppendsOnceAndNeverMakesAnEmptyEntry) {
  struct Case {
    std::string path, dir, expected;
  } cases[] = {
      {"/usr/bin:/bin", "/home/u/.local/bin", "/usr/bin:/bin:/home/u/.local/bin"},
      {"", "/home/u/.local/bin", "/home/u/.local/bin"},
      {"/usr/bin:", "/d", "/usr/bin:/d"},
      {"/d:/usr/bin", "/d", "/d:/usr/bin"},
      {"/usr/bin:/d", "/d", "/usr/bin:/d"},
      {"/usr/bin:/d/", "/d", "/usr/bin:/d/:/d"},  // entries compare byte for byte
      {"/D", "/d", "/D:/d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::append_path_entry(c.path, c.dir), c.expected) << c.path;
  }
}

TEST(FindProgram, TakesTheFirstExecutableAlongThePath) {
  files::TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "c" / "tool");  // a folder of that name does not count
  std::ofstream(dir.path() / "a" / "tool") << "not executable";
  std::ofstream(dir.path() / "b" / "tool") << "#!/bin/sh\n";
  fs::permissions(dir.path() / "b" / "tool", fs::perms::owner_all);
  std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string(),
              c = (dir.path() / "c").string();
  // The search must pass c (a folder), a (no execute bit) and the empty entry before it reaches b.
  EXPECT_EQ(core::find_program("tool", c + ":" + a + "::" + b), dir.path() / "b" / "tool");
  EXPECT_EQ(core::find_program("tool", a + ":" + c), std::nullopt);
  EXPECT_EQ(core::find_program("tool", ""), std::nullopt);
  EXPECT_EQ(core::find_program("", b), std::nullopt);
  // A full path is taken as it is, so the empty PATH doesn't matter.
  EXPECT_EQ(core::find_program((dir.path() / "b" / "tool").string(), ""), dir.path() / "b" / "tool");
}
