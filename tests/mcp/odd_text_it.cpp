// Odd text through the tool server's door: a page whose texts hold an emoji where the checker and
// the error collector shorten them, a script value with half an emoji, a thrown error of many
// megabytes, and lines that name a key twice. Each answer is what the agent's client receives,
// and the connection stays usable after it.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "sdk_run.hpp"
#include "support/support.hpp"
#include "tool_server.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

void write_odd_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

const std::string kEmoji = "\xf0\x9f\x98\x80";  // U+1F600, two UTF-16 units

}  // namespace

TEST(OddText, EmojiAtACutHalfAnEmojiAndHugeErrorsReachTheClient) {
  files::TempDir project;
  // The low-contrast text has its emoji at units 40 and 41 (the checker quotes 40); the thrown
  // message has its emoji at units 200 and 201 of the page's error text (the collector keeps 200;
  // the text begins "Uncaught Error: ", 16 units).
  write_odd_file(project.path() / "index.html",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<style>body{margin:0;font:16px Georgia, serif;background:#fff}</style>"
        "<script>throw new Error('" + std::string(183, 'b') + kEmoji + " tail')</script></head>"
        "<body><main><h1>Overview</h1><p style=\"color:#f4f4f4\">" + std::string(39, 'a') + kEmoji +
        " more words</p></main></body></html>");
  Json report = test::run_sdk_client(project.path(), R"j([
    {"call": "check"},
    {"call": "inspect", "arguments": {"script": "return 'x' + '\ud83d\ude00'.slice(0, 1)"}},
    {"call": "inspect", "arguments": {"script": "throw new Error('e'.repeat(12 * 1024 * 1024))"}},
    {"call": "inspect", "arguments": {"script": "return 1 + 1"}}
  ])j");
  ASSERT_EQ(report["steps"].size(), 4u) << report.value("error", "");
  auto text = [&](int i) { return report["steps"][i]["content"][0]["text"].get<std::string>(); };
  auto failed = [&](int i) { return report["steps"][i].value("isError", false); };

  EXPECT_FALSE(failed(0)) << text(0);
  EXPECT_NE(text(0).find("Text \"" + std::string(39, 'a') + "\" has a contrast ratio"), std::string::npos) << text(0);
  EXPECT_NE(text(0).find("- [script] Script error: Uncaught Error: " + std::string(183, 'b') + "\n"),
            std::string::npos)
      << text(0);
  // Half an emoji comes back as the replacement character, not as a failure.
  EXPECT_FALSE(failed(1)) << text(1);
  EXPECT_EQ(text(1), "\"x\xef\xbf\xbd\"");
  // A 12 MiB thrown message is answered within the limit, naming its size.
  EXPECT_TRUE(failed(2));
  EXPECT_LT(text(2).size(), 8192u);
  EXPECT_EQ(text(2).rfind("the error is 12.0 MiB of text, more than the 1.0 MiB a tool result may hold; it begins: ", 0), 0u)
      << text(2).substr(0, 300);
  // The client is still connected.
  EXPECT_FALSE(failed(3));
  EXPECT_EQ(text(3), "2");
  EXPECT_TRUE(report.contains("ping")) << report.value("error", "");
}

// Lines written by hand, as a client other than the SDK may send them: a key named twice gives
// its last value to every tool, while the theme of generate_design_system is refused for it.
TEST(OddText, AKeyNamedTwiceInALine) {
  files::TempDir project;
  write_odd_file(project.path() / "index.html", "<!doctype html><html><body><p id=\"p\">page</p></body></html>");
  test::ToolServer server(project.path());
  auto call = [&](int id, const std::string& arguments) {
    server.process().send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                          R"(,"method":"tools/call","params":{"name":)" + arguments + "}}");
    auto line = server.process().read_line(std::chrono::seconds(120));
    auto reply = json::parse(line.value_or(""));
    EXPECT_TRUE(reply && (*reply)["id"] == id) << line.value_or("no reply");
    return reply ? (*reply)["result"] : Json::object();
  };
  Json inspected = call(1, R"("inspect","arguments":{"script":"return 1","script":"return 'last'"})");
  EXPECT_FALSE(inspected.contains("isError")) << inspected.dump();
  EXPECT_EQ(test::ToolServer::text_of(inspected), "\"last\"");
  Json theme = call(2, R"("generate_design_system","arguments":{"name":"A","bg":"#ffffff","text":"#111111",)"
                       R"("accent":"#3355ff","heading_font":"Inter","body_font":"Inter","name":"B"})");
  EXPECT_TRUE(theme.value("isError", false)) << theme.dump();
  EXPECT_EQ(test::ToolServer::text_of(theme), "duplicate field `name`");
  EXPECT_FALSE(fs::exists(project.path() / "theme.json"));
}
