// The tests' helper for a program that runs beside the test: once the program has ended, its
// standard error is all there to read, also when the helper's reader is slow to drain the pipe
// (a busy machine): a test that checked an exit code and then the program's message once found
// the message missing.
#include <gtest/gtest.h>

#include <string>

#include "support/background_process.hpp"

using namespace morvane;

TEST(BackgroundProcessEnd, WhatTheProgramWroteIsAllReadOnceItHasEnded) {
  // 60 000 bytes fit in the pipe, so the program writes them and exits at once, while the reader
  // still has many reads to go.
  const std::string script = "head -c 60000 /dev/zero | tr '\\0' x >&2; printf done >&2; exit 3";
  for (int round = 0; round < 60; ++round) {
    test::BackgroundProcess p({"sh", "-c", script}, {});
    auto code = p.wait_exit(std::chrono::seconds(20));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 3);
    const std::string err = p.stderr_text();
    ASSERT_EQ(err.size(), 60004u) << "round " << round;
    EXPECT_EQ(err.substr(60000), "done");
  }
}
