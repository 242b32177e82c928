// The tool server's JSON-RPC loop through the real binary: what each kind of input line gets back,
// how the server ends, and what it writes where.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "mcp/mcp_process.hpp"
#include "support/support.hpp"

using namespace morvane;
using test::McpProcess;

namespace {

// Doubles as a sign of life: a ping sent after a line that gets no answer must still bring its
// pong. Replies are compared byte for byte, so the order of keys and the missing spaces in kPong
// matter.
const std::string kPing = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
const std::string kPong = R"({"jsonrpc":"2.0","id":9,"result":{}})";

// One whole session. The texts are std::string and not const char* so that a row can hold a zero
// byte or a line of 100,000 brackets built at run time.
struct LoopCase {
  const char* name;
  std::string input;     // the whole of standard input
  std::string expected;  // the whole of standard output
  std::string err_part;  // a piece of standard error ("" means standard error stays empty)
};

class LoopTable : public ::testing::TestWithParam<LoopCase> {};

// Each row gets its own server process, fed all its input and then the end of input, so the row
// also covers how the server ends.
TEST_P(LoopTable, AnswersExactly) {
  const LoopCase& c = GetParam();
  auto r = test::run_program({test::morvane_binary().string(), "--mcp", "--preview",
                              "http://127.0.0.1:9/p/x/"},
                             c.input);
  // Zero holds for the rows with an error on standard error too: bad UTF-8 ends the loop, yet not
  // with a failing exit code.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, c.expected);
  // The empty case needs its own branch, since finding "" succeeds in any text and would let
  // unexpected messages through.
  if (c.err_part.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so this asks that the message begins with
    // the prefix.
    EXPECT_EQ(r.err.rfind("morvane mcp: ", 0), 0u) << r.err;
  }
}

// Most rows put a valid ping behind the odd line: exactly one pong shows that the line got no
// reply and that the loop went on. The UTF-8 rows are the reverse, as the ping behind the bad
// bytes stays unanswered. A line without an id gets nothing back even when it calls an unknown
// tool. In the row at the nesting limit the enclosing object is one level itself, hence kMaxDepth
// - 1 brackets. The names become test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoopTable,
    ::testing::Values(
        LoopCase{"end_of_input", "", "", ""},
        LoopCase{"malformed_line_dropped", "{not json\n" + kPing + "\n", kPong + "\n", ""},
        LoopCase{"blank_lines_and_trailing_text_dropped",
                 "\n   \t\n" + kPing + " extra\n" + kPing + "\n", kPong + "\n", ""},
        LoopCase{"whitespace_around_value_allowed", "  " + kPing + " \t\r\n", kPong + "\n", ""},
        LoopCase{"batch_unanswered", "[" + kPing + "," + kPing + "]\n" + kPing + "\n",
                 kPong + "\n", ""},
        LoopCase{"non_object_unanswered", "42\n\"ping\"\nnull\n" + kPing + "\n", kPong + "\n", ""},
        LoopCase{"notification_unanswered",
                 R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n"
                 R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}})"
                 "\n" +
                     kPing + "\n",
                 kPong + "\n", ""},
        LoopCase{"notification_with_id_is_unknown_method",
                 R"({"jsonrpc":"2.0","id":2,"method":"notifications/initialized"})"
                 "\n",
                 R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"unknown method notifications/initialized"}})"
                 "\n",
                 ""},
        LoopCase{"discover_probe_with_string_id",
                 R"({"jsonrpc":"2.0","id":"probe-1","method":"server/discover","params":{}})"
                 "\n" +
                     kPing + "\n",
                 R"({"jsonrpc":"2.0","id":"probe-1","error":{"code":-32601,"message":"unknown method server/discover"}})"
                 "\n" +
                     kPong + "\n",
                 ""},
        LoopCase{"method_case_matters", R"({"id":1,"method":"Ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method Ping"}})"
                 "\n",
                 ""},
        LoopCase{"missing_or_non_text_method", R"({"id":1})" "\n" R"({"id":2,"method":7})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method "}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"unknown method "}})"
                 "\n",
                 ""},
        LoopCase{"ids_copied_as_sent",
                 R"({"id":null,"method":"ping"})" "\n" R"({"id":{"b":1,"a":[2,"x"]},"method":"ping"})"
                 "\n" R"({"id":"é✓","method":"ping"})" "\n" R"({"id":-3,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":null,"result":{}})" "\n"
                 R"({"jsonrpc":"2.0","id":{"b":1,"a":[2,"x"]},"result":{}})" "\n"
                 R"({"jsonrpc":"2.0","id":"é✓","result":{}})" "\n"
                 R"({"jsonrpc":"2.0","id":-3,"result":{}})" "\n",
                 ""},
        LoopCase{"initialize_echoes_text_version",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{}}})"
                 "\n"
                 R"({"id":2,"method":"initialize","params":{"protocolVersion":""}})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"1999-01-01","capabilities":{"tools":{}},"serverInfo":{"name":"morvane","version":")" MORVANE_VERSION R"("}}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"","capabilities":{"tools":{}},"serverInfo":{"name":"morvane","version":")" MORVANE_VERSION R"("}}})"
                 "\n",
                 ""},
        LoopCase{"initialize_defaults_version",
                 R"({"id":1,"method":"initialize"})" "\n"
                 R"({"id":2,"method":"initialize","params":{"protocolVersion":20250618}})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"morvane","version":")" MORVANE_VERSION R"("}}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"morvane","version":")" MORVANE_VERSION R"("}}})"
                 "\n",
                 ""},
        LoopCase{"unknown_tool_is_error_result",
                 R"({"id":1,"method":"tools/call","params":{"name":"Screenshot","arguments":{}}})"
                 "\n" R"({"id":2,"method":"tools/call","params":{}})" "\n",
                 R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"unknown tool Screenshot"}],"isError":true}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"unknown tool "}],"isError":true}})"
                 "\n",
                 ""},
        // Nesting beyond the reader's limit is a line that doesn't parse: dropped, and the server
        // goes on (a 100 KB line of brackets once overflowed its stack).
        LoopCase{"deeply_nested_id_or_params_dropped",
                 R"({"jsonrpc":"2.0","id":)" + std::string(50000, '[') + std::string(50000, ']') +
                     R"(,"method":"ping"})" "\n" +
                     R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":)" +
                     std::string(50000, '[') + std::string(50000, ']') + "}}\n" + kPing + "\n",
                 kPong + "\n", ""},
        // A zero byte is text after the value too (the parser once took it for the end).
        LoopCase{"zero_byte_after_value_dropped",
                 kPing + std::string(1, '\0') + "junk\n" + kPing + std::string(1, '\0') + "\n" + kPing + "\n",
                 kPong + "\n", ""},
        LoopCase{"nesting_at_the_limit_answered",
                 R"({"id":)" + std::string(json::kMaxDepth - 1, '[') +
                     std::string(json::kMaxDepth - 1, ']') + R"(,"method":"ping"})" "\n",
                 R"({"jsonrpc":"2.0","id":)" + std::string(json::kMaxDepth - 1, '[') +
                     std::string(json::kMaxDepth - 1, ']') + R"(,"result":{}})" "\n",
                 ""},
        LoopCase{"crlf_and_unfinished_last_line", kPing + "\r\n" + kPing, kPong + "\n" + kPong + "\n",
                 ""},
        LoopCase{"invalid_utf8_ends_with_error",
                 kPing + "\n" + "{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}\n" + kPing + "\n",
                 kPong + "\n", "UTF-8"},
        LoopCase{"invalid_utf8_outside_json_ends_with_error", "\xc3\x28\n" + kPing + "\n", "",
                 "UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tool calls that fail at once (no wait inside them) and the end of input right behind them: the
// server answers both and ends cleanly, every time. Each run is a fresh server, since the end is
// what is looked at; the moment its tasks finish decides the path, so it is run several times.
TEST(McpLoop, CallsThatFailAtOnceThenTheEndOfInputEndCleanly) {
  // Tool names are case-sensitive: "Screenshot" is unknown although "screenshot" is in the list.
  // The second call has no name at all, which is reported as an empty one.
  const std::string input =
      R"({"id":1,"method":"tools/call","params":{"name":"Screenshot","arguments":{}}})" "\n"
      R"({"id":2,"method":"tools/call","params":{}})" "\n";
  const std::string expected =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"unknown tool Screenshot"}],"isError":true}})" "\n"
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"unknown tool "}],"isError":true}})" "\n";
  for (int run = 0; run < 12; ++run) {
    auto r = test::run_program({test::morvane_binary().string(), "--mcp", "--preview", "http://127.0.0.1:9/p/x/"},
                               input);
    // Checked first and with ASSERT: after a crash the other comparisons would only add noise, and
    // the run number tells how many rounds went well before it.
    ASSERT_EQ(r.signal, 0) << "run " << run << " ended by a signal";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// Sends the same request twice within one session. The cursor in it leads neither to an error nor
// to a shorter list.
TEST(McpLoop, ToolsListIsTheSameEveryTime) {
  std::string req = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})";
  auto r = test::run_program({test::morvane_binary().string(), "--mcp"}, req + "\n" + req + "\n");
  ASSERT_EQ(r.exit_code, 0);
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string first = r.out.substr(0, nl);
  // Takes everything after the first newline, so the comparison below also fails on a third line
  // or stray output.
  std::string second = r.out.substr(nl + 1);
  EXPECT_EQ(second, first + "\n");
  auto reply = json::parse(first);
  ASSERT_TRUE(reply.has_value()) << first;
  // Exactly the tools whose bodies are built, in the table's order.
  std::vector<std::string> names;
  for (const Json& tool : (*reply)["result"]["tools"]) names.push_back(tool["name"].get<std::string>());
  // An exact comparison: adding, removing or moving a tool means changing this list as well.
  EXPECT_EQ(names, (std::vector<std::string>{"screenshot", "inspect", "check", "copy_starter",
                                             "generate_design_system", "voice_preset", "search_photos",
                                             "search_icons", "search_fonts",
                                             "generate_image", "edit_image", "generate_video",
                                             "search_animations", "brand_from_domain",
                                             "open_pull_request"}));
  // Searched in the raw line rather than the parsed reply, because the order of name and
  // description is part of what is checked.
  EXPECT_NE(first.find(R"({"name":"screenshot","description":"Render a page of this project)"),
            std::string::npos);
  EXPECT_EQ(first.find("\\u"), std::string::npos);
}

// Every interrupt signal ends a waiting server normally, with nothing on standard error.
class InterruptSignals : public ::testing::TestWithParam<int> {};

// The ping must come before the signal. Until the program handles these signals their default
// action kills the process, and the test would then depend on timing.
TEST_P(InterruptSignals, EndNormally) {
  McpProcess p({.args = {"--preview", "http://127.0.0.1:9/"}});
  p.send(kPing);
  ASSERT_EQ(p.read_line(), kPong);  // the watcher is installed once the loop runs
  // Standard input is still open at this point, so it is the signal and not the end of input that
  // ends the server.
  p.signal(GetParam());
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(McpLoop, OneRequestAtATimeInOrderOverALongSession) {
  McpProcess p({});
  std::string burst;
  for (int i = 0; i < 500; ++i) {
    burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  }
  // All 500 requests are written before a single reply is read. That is about 21 KB in and 19 KB
  // out, which would fit a Linux pipe's default 64 KB; a much larger burst could leave both sides
  // waiting for each other to read.
  p.write(burst);
  for (int i = 0; i < 500; ++i) {
    // The ids count up, so a lost, doubled or swapped reply shows at its first place. ASSERT stops
    // there, as the lines after it would be out of step too.
    ASSERT_EQ(p.read_line(), R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})");
  }
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
}

TEST(McpLoop, LongLineIsReadWhole) {
  // The padding sits in params, which ping ignores, so the reply stays short. If the line were cut
  // or split, its pieces would not parse and the output would be empty.
  std::string big(300000, 'a');
  std::string req = R"({"id":"L","method":"ping","params":{"pad":")" + big + "\"}}\n";
  auto r = test::run_program({test::morvane_binary().string(), "--mcp"}, req);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"({"jsonrpc":"2.0","id":"L","result":{}})" "\n");
}

TEST(McpLoop, ClosedStdoutIsAWriteError) {
  McpProcess p({});
  // Has to happen before the ping is sent, so that the pong is what meets the closed end. Writing
  // to a pipe without a reader raises SIGPIPE, which kills a process by default; the message and
  // the zero exit code show that the server outlives it.
  p.close_stdout();
  p.send(kPing);
  EXPECT_EQ(p.wait(), 0);
  std::string err = p.stderr_text();
  EXPECT_EQ(err.rfind("morvane mcp: ", 0), 0u) << err;
  EXPECT_NE(err.find("the other side stopped reading"), std::string::npos) << err;
}

TEST(McpLoop, RedirectedFilesForInputAndOutput) {
  files::TempDir dir;
  auto in_path = dir.path() / "in.jsonl";
  auto out_path = dir.path() / "out.jsonl";
  {
    // The block closes the stream, and so flushes it, before the server opens its input. Of the
    // three lines the middle one has no id and gets no reply, and the last has no newline but is
    // still answered.
    std::ofstream in(in_path);
    in << R"({"id":1,"method":"ping"})" "\n" R"({"method":"x"})" "\n" R"({"id":2,"method":"ping"})";
  }
  // O_CLOEXEC keeps these two descriptors from staying open in the started program under their own
  // numbers.
  int in_fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(in_fd, 0);
  ASSERT_GE(out_fd, 0);
  {
    // The inner block ends the process object before the test closes the descriptors, which it
    // opened itself.
    McpProcess p({.stdin_fd = in_fd, .stdout_fd = out_fd});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.stderr_text(), "");
  }
  ::close(in_fd);
  ::close(out_fd);
  // A file that can't be read counts as empty and so fails the comparison.
  EXPECT_EQ(files::read_file(out_path).value_or(""),
            R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n" R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
}

TEST(McpLoop, SocketAsStdinAndStdout) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // One end of the pair serves as both input and output. The test closes its own copy right after
  // the start: if it stayed open, the read below would never see an end should the server die, and
  // would hang.
  McpProcess p({.stdin_fd = sv[1], .stdout_fd = sv[1]});
  ::close(sv[1]);
  std::string req = kPing + "\n";
  ASSERT_EQ(::write(sv[0], req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[256];
  // A stream socket may deliver the reply in pieces, so they are gathered up to the newline. A
  // read of 0 (the server closed its end) or -1 fails the test instead of looping on.
  while (got.find('\n') == std::string::npos) {
    ssize_t n = ::read(sv[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, kPong + "\n");
  ::shutdown(sv[0], SHUT_WR);
  // Shutting down just the sending direction gives the server its end of input, while its output
  // can still be written until it exits.
  EXPECT_EQ(p.wait(), 0);
  ::close(sv[0]);
}

}  // namespace

namespace {

// The tool server's "Max open files" soft and hard limits, from /proc.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  auto limits = files::read_file("/proc/" + std::to_string(pid) + "/limits").value_or("");
  auto at = limits.find("Max open files");
  if (at == std::string::npos) return {};
  // The label has spaces itself, so it is skipped by length before the columns are split at white
  // space: "Max open files 256 4096 files" gives "256" and "4096". They stay text because a limit
  // may also read "unlimited".
  std::istringstream line(limits.substr(at + std::string("Max open files").size()));
  std::string soft, hard;
  line >> soft >> hard;
  return {soft, hard};
}

}  // namespace

// Started with a soft limit of 256 open files (each previewed project holds a socket), the program
// raises it to the hard limit as it starts.
TEST(McpLoop, RaisesTheOpenFileLimitToItsHardLimit) {
  struct rlimit ours {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &ours), 0);
  // With a hard limit of exactly 256 a raised soft limit would look the same as an untouched one,
  // and with a lower one the shell could not set 256 at all.
  if (ours.rlim_max != RLIM_INFINITY && ours.rlim_max <= 256) GTEST_SKIP() << "hard limit too low";
  // The argument after the script becomes $0, so the binary's path needs no quoting of its own. -S
  // lowers the soft limit alone and leaves the hard one to raise it to. exec puts the server in
  // the shell's place under the same process id, which is what makes p.pid() the right one to look
  // up.
  McpProcess p({.command = {"/bin/sh", "-c", "ulimit -Sn 256 && exec \"$0\" --mcp --preview http://127.0.0.1:9/",
                            test::morvane_binary().string()}});
  p.send(kPing);
  // The pong shows that startup, and with it the raising, is over. The limits must then be read
  // while the server still runs, so its input is closed only afterwards.
  ASSERT_EQ(p.read_line(), kPong);
  auto [soft, hard] = open_file_limits(p.pid());
  EXPECT_NE(soft, "256");
  EXPECT_EQ(soft, hard);
  p.close_stdin();
  EXPECT_EQ(p.wait(), 0);
}
