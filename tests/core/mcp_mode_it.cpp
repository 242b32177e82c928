/*
 * Runs the program with --mcp on empty input and expects exit code 0 and a silent stderr.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace morvane;

TEST(McpMode, EndsCleanlyAtEndOfInput) {
  auto r = test::run_program({test::morvane_binary().string(), "--mcp"}, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}
