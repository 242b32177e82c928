// The `check` tool through the real MCP client library and the real headless browser: the
// formatted findings of a fixture project, the no-issues line with the clamped width, a missing
// page, and a checker broken by the page failing the call instead of passing the page.
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Hands the steps to the Node client and takes its whole standard output as one JSON report. If
// that text doesn't parse, the test is marked failed and an empty object comes back, so the
// caller's check on the number of steps stops the test before it indexes into answers that aren't
// there.
Json run_client(const fs::path& project, const std::string& steps) {
  fs::path script = fs::path(MORVANE_TEST_DIR) / "sdk_client.mjs";
  auto r = test::run_program({"node", script.string(), test::morvane_binary().string(),
                              project.string(), steps},
                             "", {}, std::chrono::seconds(240));
  auto report = json::parse(r.out);
  EXPECT_TRUE(report.has_value()) << "exit " << r.exit_code << "\n" << r.out << "\n" << r.err;
  if (!report) return Json::object();
  // A bad exit code is recorded without returning early: the report was readable, so the
  // comparisons of the single steps still run and show which call went wrong.
  EXPECT_EQ(r.exit_code, 0) << report->value("error", "");
  return *report;
}

// The stream is a temporary that dies at the end of this statement, so the page is flushed and
// closed before the client is started on the folder.
void write_check_page(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(CheckTool, AnswersTheFindingsTheNoIssuesLineAndTheErrors) {
  files::TempDir project;
  // One page with two faults that give three findings. With the body margin at 0 the 1500px block
  // starts at the left edge, so in a 1440px viewport it sticks out by 1500 - 1440 = 60px and also
  // makes the page scroll sideways. The script throws in the head, and the body is still parsed
  // and measured after it.
  write_check_page(project.path() / "index.html",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<style>body{margin:0;font:16px Georgia, serif}</style>"
        "<script>throw new Error('boom at load')</script></head>"
        "<body><main><h1>Quarterly overview</h1><div style=\"width:1500px;height:10px\"></div></main></body></html>");
  write_check_page(project.path() / "clean.html",
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<style>body{margin:0;font:16px Georgia, serif}</style></head>"
        "<body><main><h1>Fine</h1><p>Plain words.</p></main></body></html>");
  // The replaced function returns null to anyone who asks for a style. It is installed in the
  // head, before the page has finished loading, so the checker's own code meets it and throws a
  // TypeError on the first property it reads.
  write_check_page(project.path() / "sabotage.html",
        "<!doctype html><html lang=\"en\"><head><script>window.getComputedStyle = () => null;</script></head>"
        "<body><main><h1>Broken</h1></main></body></html>");

  // The answers are read by position below, so a step added in the middle shifts the indexes. The
  // sabotaged page stands before the last call on purpose: that call shows that checks still work
  // after a failed one.
  Json report = run_client(project.path(), R"([
    {"call": "check"},
    {"call": "check", "arguments": {"page": "clean.html", "width": 100}},
    {"call": "check", "arguments": {"page": "clean.html", "width": "wide", "height": 5000}},
    {"call": "check", "arguments": {"page": "missing.html"}},
    {"call": "check", "arguments": {"page": "sabotage.html"}},
    {"call": "check", "arguments": {"page": "clean.html", "width": 5000}}
  ])");
  // Fatal, because the helpers below index into the steps without checking.
  ASSERT_EQ(report["steps"].size(), 6u) << report.dump();
  auto text = [&](int i) { return report["steps"][i]["content"][0]["text"].get<std::string>(); };
  // A success may leave isError out, so a missing key counts as false.
  auto failed = [&](int i) { return report["steps"][i].value("isError", false); };

  // The whole text is compared, which also pins the order: layout findings before the script
  // error.
  EXPECT_EQ(text(0),
            "index.html (3 issues):\n"
            "- [overflow] The page scrolls sideways: it is 1500px wide in a 1440px viewport.\n"
            "- [overflow] Sticks out past the right edge by 60px. (at `main > div`)\n"
            "- [script] Script error: Uncaught Error: boom at load\n");
  EXPECT_FALSE(failed(0));
  // The requested width of 100 is raised to 240.
  EXPECT_EQ(text(1), "clean.html: no issues found at 240px.");
  // A width that isn't a number falls back to 1440 instead of failing the call, and the height of
  // 5000 leaves no trace in the answer.
  EXPECT_EQ(text(2), "clean.html: no issues found at 1440px.");
  EXPECT_EQ(text(3), "missing.html doesn't exist in the project");
  EXPECT_TRUE(failed(3));
  EXPECT_EQ(text(4), "the design check failed in the page: TypeError: Cannot read properties of null (reading 'display')");
  EXPECT_TRUE(failed(4));
  // The failed call released the browser; the next check starts a fresh one.
  EXPECT_EQ(text(5), "clean.html: no issues found at 3840px.");
  EXPECT_FALSE(failed(5));
  for (int i : {0, 1, 2, 5}) EXPECT_EQ(report["steps"][i]["content"].size(), 1u);
}

// The per-language writing rules reach the check through the tool: a German page gets the German
// file's findings; a Japanese page (no Japanese rule file) gets only the general copy checks, and
// never another language's rules.
TEST(CheckTool, WritingRulesFollowThePagesLanguage) {
  files::TempDir project;
  const std::string head =
      "<head><meta charset=\"utf-8\"><style>body{margin:0;font:16px Georgia, serif}</style></head>";
  // The region suffix matters: de-AT has to lead to the rules in writing/de.yaml, the file named
  // in both findings.
  write_check_page(project.path() / "de.html",
        "<!doctype html><html lang=\"de-AT\">" + head +
            "<body><main><h1>Unser Konto</h1><p>Eine nahtlose Anmeldung in zwei Minuten.</p>"
            "<p>Das ist nicht nur eine App, sondern ein Lebensgefühl.</p></main></body></html>");
  // The page mixes in "nahtlose", which is reported on the German page, and the English
  // "seamless". Neither may show up here, so the placeholder text is the one finding left.
  write_check_page(project.path() / "ja.html",
        "<!doctype html><html lang=\"ja\">" + head +
            "<body><main><h1>はじめに</h1><p>Lorem ipsum dolor sit amet.</p>"
            "<p>seamless な体験。nahtlose も英語もここでは規則になりません。</p></main></body></html>");
  Json report = run_client(project.path(), R"([
    {"call": "check", "arguments": {"page": "de.html"}},
    {"call": "check", "arguments": {"page": "ja.html"}}
  ])");
  ASSERT_EQ(report["steps"].size(), 2u) << report.dump();
  auto text = [&](int i) { return report["steps"][i]["content"][0]["text"].get<std::string>(); };
  EXPECT_EQ(text(0),
            "de.html (2 issues):\n"
            "- [writing] \"nahtlose\": \u201cnahtlose\u201d is a stock word of generated copy. Use the plain "
            "word, or better, the specific fact. Readers recognise these words as machine-made and stop "
            "trusting the text. (reads as machine-written; writing/de.yaml) (at `main > p:nth-of-type(1)`)\n"
            "- [writing] \"Das ist nicht nur eine App, sondern\": \u201cDas ist nicht nur eine App, "
            "sondern\u201d argues against a claim nobody made. State the point directly. The contrast is "
            "invented; it is the most recognisable pattern of generated copy. (reads as machine-written; "
            "writing/de.yaml) (at `main > p:nth-of-type(2)`)\n");
  // A single finding also switches the heading to the singular, "1 issue".
  EXPECT_EQ(text(1),
            "ja.html (1 issue):\n"
            "- [copy] Placeholder copy \"Lorem ipsum\" is still on the page; write real copy for this "
            "audience. (at `main > p:nth-of-type(1)`)\n");
}
