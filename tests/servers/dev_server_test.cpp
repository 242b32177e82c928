/*
 * Checks the parts of the dev server code that need no running server: cleaning a line of output,
 * finding the address in it, wording an exit, writing a status as JSON and picking a port. The
 * text checks are tables of input and expected result; the port check asks the real system for its
 * range.
 */
#include <gtest/gtest.h>
#include <set>

#include "servers/dev_server.hpp"

namespace morvane::servers {
namespace {

// A sequence cut off by the end of the line is dropped to that end, while an escape not followed
// by a bracket loses only its own byte, so the (B after it stays.
TEST(DevServerText, StripAnsi) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[32mgreen\x1b[39m", "green"},
      {"a\x1b[1;2mb", "ab"},
      {"cut \x1b[12", "cut "},
      {"\x1b(Bx", "(Bx"},
      {"\x1b\x1b[0mz", "z"},
      {"end\x1b", "end"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(DevServerText, FindsTheAnnouncedAddress) {
  struct Case {
    const char* line;
    const char* url;  // nullptr: none
  } cases[] = {
      {"  \x1b[32m➜\x1b[39m  Local:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m", "http://localhost:5173/"},
      {"ready on http://127.0.0.1:3000.", "http://127.0.0.1:3000"},
      {"(http://localhost:8080/))", "http://localhost:8080/"},
      {"http://localhost:1/,http://localhost:2/", "http://localhost:1/"},
      {"http://127.0.0.1:9/ and http://localhost:4/", "http://localhost:4/"},
      {"https://localhost:5173/", nullptr},
      {"no address here", nullptr},
      {"at http://localhost:5\xE3\x80\x80rest", "http://localhost:5"},
      // A bare port at the end of a ready line.
      {"listening on 29051", "http://localhost:29051/"},
      {"Server running on port 3000.", "http://localhost:3000/"},
      {"App listening at port: 8080!", "http://localhost:8080/"},
      {"\x1b[32mListening on\x1b[39m 4000", "http://localhost:4000/"},
      {"PORT=5000", nullptr},
      {"Port 5173 is in use, trying another one...", nullptr},
      {"export port 99999", nullptr},
      {"listening on 0", nullptr},
      {"reading 3 files on 2 ports", nullptr},
      {"support 3000", nullptr},
      {"> vite --port 5173", nullptr},
      {"> next dev -p 3000", nullptr},
  };
  for (const auto& c : cases) {
    auto got = find_dev_server_url(c.line);
    if (c.url == nullptr) EXPECT_FALSE(got) << c.line;
    else EXPECT_EQ(got.value_or("none"), c.url) << c.line;
  }
}

TEST(DevServerText, ExitStatusAndStatusJson) {
  EXPECT_EQ(exit_status_text({0, 0}), "exit code: 0");
  EXPECT_EQ(exit_status_text({1, 0}), "exit code: 1");
  // As an int this code is negative, -1073741510, yet it is reported as its unsigned 32 bits in
  // hex.
  EXPECT_EQ(exit_status_text({static_cast<int>(0xC000013A), 0}), "exit code: 0xc000013a");
  // A signal number other than 0 takes the place of the exit code in the text.
  EXPECT_EQ(exit_status_text({-1, 9}), "signal: 9 (SIGKILL)");
  Status s;
  EXPECT_EQ(status_to_json(s).dump(), R"({"state":"stopped","url":null,"command":null,"logs":[]})");
  s.state = "running";
  s.url = "http://localhost:1/";
  s.command = "npm run dev";
  s.logs = {"a"};
  EXPECT_EQ(status_to_json(s).dump(), R"({"state":"running","url":"http://localhost:1/","command":"npm run dev","logs":["a"]})");
}

// The port handed to a dev script lies below the system's own range, so that none of the ports
// other programs are given meanwhile (binds to port 0, outgoing connections) can be it; each is
// free when chosen, and starts close together get different ones.
TEST(DevServerPort, ChosenBelowTheRangeTheSystemHandsOutAndFree) {
  const auto [low, high] = ephemeral_port_range();
  ASSERT_LT(low, high);
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 20; ++i) {
    auto port = free_local_port();
    ASSERT_TRUE(port);
    EXPECT_LT(*port, low);
    EXPECT_GE(*port, 20000);
    seen.insert(*port);
  }
  // The set drops repeats, so a size of 20 means no port was handed out twice, although the test
  // itself binds none of them.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace morvane::servers
