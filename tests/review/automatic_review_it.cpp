// The automatic check through the real program: the real agent program writes pages against the
// loopback fake of the model service, the check renders them in the real headless browser, and
// the art director is the scripted stand-in (tests/fakes/fake_art_director.sh, which hands every
// other run on to the real agent program).
#include <gtest/gtest.h>
#include <signal.h>

#include "agent/agent_run.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

using namespace morvane;
using namespace std::chrono_literals;
using test::AgentRun;
namespace fs = std::filesystem;

namespace {

// A page whose headline is pale grey on white: the check's contrast fault.
const std::string kFaultyPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Scheldt Ferry</title>
<style>
  body { margin: 0; background: #ffffff; color: #1a1a1a; font: 18px/1.6 Georgia, serif; }
  main { max-width: 46rem; margin: 0 auto; padding: 6rem 2rem; }
  h1 { font-size: 3.5rem; line-height: 1.1; margin: 0 0 1.5rem; color: #e4e4e4; }
</style>
</head>
<body>
<main>
  <h1>Across the river every twenty minutes</h1>
  <p>The first boat leaves the Sint-Anna pier at 6:10 and the last at 23:40. Bicycles ride free.</p>
</main>
</body>
</html>
)";

// Swaps the headline's pale grey for the body's dark colour, which takes away the one planted
// fault and leaves every other byte alone. The 7 is the length of "#e4e4e4", so that text must
// stay in the faulty page: without it find gives npos and replace throws std::out_of_range.
std::string fixed_page() {
  std::string page = kFaultyPage;
  page.replace(page.find("#e4e4e4"), 7, "#1a1a1a");
  return page;
}

// One scripted model answer made of a single text block. In the scripts below it follows a
// write_turn and closes the agent's turn, so one turn that writes a page takes two entries.
Json text_turn(const std::string& text) { return Json::array({Json{{"type", "text"}, {"text", text}}}); }

// One scripted model answer that asks the agent to run its Write tool. The real agent program
// carries it out, so the page lands on disk as it would in ordinary use.
Json write_turn(const fs::path& file, const std::string& content) {
  return Json::array({Json{{"type", "tool_use"},
                           {"name", "Write"},
                           {"input", Json{{"file_path", file.string()}, {"content", content}}}}});
}

// gtest builds a new fixture for each test, so the home folder, the program, the model's script
// and the recorded events are not shared between tests.
class AutomaticReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is then not run, so a machine without the
    // agent program reports a skip and not a failure.
    if (!fs::exists(AgentRun::real_agent_program())) {
      GTEST_SKIP() << "the agent program is not installed (npm ci in tests/agent)";
    }
    fs::create_directories(run.home.path() / ".local/bin");
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "tests/fakes/fake_art_director.sh",
                  run.home.path() / ".local/bin/claude");
    // Sets the mode to read, write and execute for the owner, whatever mode the script has in the
    // source tree.
    fs::permissions(run.home.path() / ".local/bin/claude", fs::perms::owner_all);
  }

  fs::path director_file(const std::string& name) const { return run.home.path() / ("director-" + name); }

  // The program with the art director in `mode`, one design project, and the model's script made
  // from the page's path.
  void start(const std::string& mode, const std::function<Json(const fs::path& page)>& script,
             std::optional<std::string> art_director) {
    // The model is started twice. The script needs the page's path, which is known only after
    // create_project, and that call needs the running program; so the first script is empty and
    // the real one follows once the folder is known.
    run.start_model(Json::array());
    run.start_app({"FAKE_AGENT_PROGRAM=" + AgentRun::real_agent_program().string(),
                   "FAKE_DIRECTOR=" + mode, "FAKE_DIRECTOR_LOG=" + director_file("args").string(),
                   "FAKE_DIRECTOR_INPUT=" + director_file("input").string(),
                   "FAKE_DIRECTOR_ANSWER=" + director_file("answer").string(), "FAKE_DIRECTOR_SLEEP=100002"});
    // With nullopt the setting is not touched and the program's default applies, which is what
    // TheArtDirectorsNotesWaitForTheUser relies on.
    if (art_director) run.call("set_setting", {{"key", "artDirector"}, {"value", *art_director}});
    Json p = run.call("create_project", {{"name", "Scheldt Ferry"}});
    id = p["id"].get<std::string>();
    folder = p["path"].get<std::string>();
    run.start_model(script(folder / "index.html"));
  }

  // The program with the director in `mode` and the setting "auto", one clean page made by the
  // agent, and the director's run under way: it has its message once it wrote its arguments.
  bool director_has_the_page(const std::string& mode) {
    // The page is free of the planted fault, so a fix turn in these tests could come only from the
    // director's notes.
    start(mode, [](const fs::path& page) {
      return Json::array({write_turn(page, fixed_page()), text_turn("Made the ferry page.")});
    }, "auto");
    // The calls answer null when they succeed, so any other answer ends the setup here.
    if (!run.call("send_message", {{"id", id}, {"text", "A one-page site for the Scheldt ferry"}}).is_null()) return false;
    // Up to 1200 waits of 100 ms, about two minutes, since the agent's turn and the rendering both
    // come before the director starts.
    for (int i = 0; i < 1200 && !fs::exists(director_file("args")); ++i) std::this_thread::sleep_for(100ms);
    return fs::exists(director_file("args"));
  }

  // Copies of the agent events of one type for this project, in the order they were sent. An event
  // without a type matches nothing asked for here.
  std::vector<Json> records(const std::string& type) {
    std::vector<Json> out;
    for (const auto& p : run.payloads("claude-event", id)) {
      if (p["event"].value("type", "") == type) out.push_back(p["event"]);
    }
    return out;
  }

  // Polls until at least n records are there. More than n also gives true, so tests that care
  // about the exact number compare the size afterwards.
  bool wait_records(const std::string& type, std::size_t n, std::chrono::milliseconds limit = 150s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (records(type).size() >= n) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Turns that the program marks as its own. A payload without the "automatic" field counts as a
  // turn of the user.
  std::vector<Json> automatic_starts() {
    std::vector<Json> out;
    for (const auto& p : run.payloads("turn-started", id)) {
      if (p.value("automatic", false)) out.push_back(p);
    }
    return out;
  }

  // The user texts the model service received, in order (the last text block of each request).
  std::vector<std::string> prompts_sent() {
    // Requests repeat the earlier conversation, so a text is kept only at its first appearance. A
    // text sent twice is therefore listed once, and this list can't be used to count turns.
    std::vector<std::string> out;
    for (const auto& r : run.model_requests()) {
      auto body = json::parse(r.value("body", ""));
      if (!body || !body->contains("messages")) continue;
      for (const auto& m : (*body)["messages"]) {
        // Content given as a plain string is passed over; only arrays of blocks are searched.
        if (m.value("role", "") != "user" || !m["content"].is_array()) continue;
        for (const auto& c : m["content"]) {
          if (c.value("type", "") != "text") continue;
          std::string t = c.value("text", "");
          if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        }
      }
    }
    return out;
  }

  AgentRun run;
  // Both are set by start(). The helpers above filter by id, so they give useful results only
  // after it has run.
  std::string id;
  fs::path folder;
};

// Two rounds with the art director off. The first turn writes the pale headline, its check finds
// the fault, the fix turn writes the dark one, and the second check is clean: two records for each
// round, four in all.
TEST_F(AutomaticReview, AFaultIsFoundSentBackAndTheFixPasses) {
  start("answer", [](const fs::path& page) {
    return Json::array({write_turn(page, kFaultyPage), text_turn("Made the ferry page."),
                        write_turn(page, fixed_page()), text_turn("Darkened the headline.")});
  }, "off");
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "A one-page site for the Scheldt ferry"}}).is_null());
  ASSERT_TRUE(wait_records("morvane_check", 4)) << run.proc->stderr_text();
  auto checks = records("morvane_check");
  ASSERT_EQ(checks.size(), 4u);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(checks[0].dump(), R"({"type":"morvane_check","status":"checking","pages":["index.html"],"review":false})");
  EXPECT_EQ(checks[1]["status"], "found");
  std::string issues = checks[1]["issues"];
  EXPECT_TRUE(issues.starts_with("index.html (")) << issues;
  EXPECT_NE(issues.find("- [contrast] "), std::string::npos) << issues;
  // The score comes from the art director, so without a review it is null and not 0.
  EXPECT_TRUE(checks[1]["score"].is_null());
  EXPECT_EQ(checks[1]["review"], false);
  EXPECT_EQ(checks[2]["status"], "checking");
  EXPECT_EQ(checks[3].dump(),
            R"({"type":"morvane_check","status":"clean","pages":["index.html"],"error":null,"score":null})")
      << issues;

  // The fix went to the agent as an automatic turn, committed as one.
  ASSERT_EQ(automatic_starts().size(), 1u);
  // The event shows that a turn started; the model's requests show which text it carried.
  auto prompts = prompts_sent();
  auto fix = std::find_if(prompts.begin(), prompts.end(),
                          [](const std::string& t) { return t.starts_with("[Automatic check]"); });
  ASSERT_NE(fix, prompts.end());
  EXPECT_NE(fix->find("The check found these problems."), std::string::npos);
  EXPECT_NE(fix->find("[contrast]"), std::string::npos);
  EXPECT_TRUE(fix->ends_with("\n\nReply with one short line about what you changed."));
  // The newest commit must be that of the fix turn, so its subject line tells whether the turn was
  // committed as automatic.
  auto log = test::run_program({"git", "-C", folder.string(), "log", "-1", "--format=%s"});
  EXPECT_EQ(log.out, "Fix issues from the automatic check\n");
  // The records are in the chat log as they were sent.
  std::vector<Json> logged;
  for (const auto& r : run.chat_log(id)) {
    if (r.value("type", "") == "morvane_check") logged.push_back(r);
  }
  EXPECT_EQ(logged, checks);
}

// The fault is never repaired. The user's turn and the first fix turn are each checked, and each
// check starts a fix turn; the second fix turn is not checked. That makes three turns, two of them
// automatic, and four check records.
TEST_F(AutomaticReview, AThirdAutomaticRoundNeverStarts) {
  start("answer", [](const fs::path& page) {
    // The appended HTML comments make each write differ from the page on disk, so every turn has a
    // change to commit while the headline stays pale.
    return Json::array({write_turn(page, kFaultyPage), text_turn("Made it."),
                        write_turn(page, kFaultyPage + "<!-- one -->\n"), text_turn("Tried once."),
                        write_turn(page, kFaultyPage + "<!-- two -->\n"), text_turn("Tried twice.")});
  }, "off");
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "A one-page site for the Scheldt ferry"}}).is_null());
  ASSERT_TRUE(run.wait_count("turn-finished", 3, id, 150s)) << run.proc->stderr_text();
  ASSERT_TRUE(wait_records("morvane_check", 4));
  // Time for a check that should not come.
  std::this_thread::sleep_for(4s);
  // The records are read again after the wait, since wait_records is already content with four and
  // would not notice a fifth.
  auto checks = records("morvane_check");
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[1]["status"], "found");
  EXPECT_EQ(checks[3]["status"], "found");
  EXPECT_EQ(automatic_starts().size(), 2u);
  EXPECT_EQ(run.payloads("turn-finished", id).size(), 3u);
}

TEST_F(AutomaticReview, TheArtDirectorsNotesWaitForTheUser) {
  start("answer", [](const fs::path& page) {
    // The third entry is for the turn that apply_review starts at the end; the first two serve the
    // user's own turn.
    return Json::array({write_turn(page, fixed_page()), text_turn("Made the ferry page."),
                        text_turn("Set the timetable as the grid.")});
  }, std::nullopt);
  // Written before the message is sent, so the answer is there when the director runs. The
  // critique is itself JSON held in the string "result", hence the doubled escaping.
  files::write_file_atomic(
      director_file("answer"),
      R"({"type":"result","result":"{\"score\": 6, \"verdict\": \"revise\", \"idea\": \"The crossing as a timetable\", \"notes\": [\"Set the departure times as the page's grid\", \"Drop the centred intro\"]}","total_cost_usd":0.05,"usage":{"input_tokens":100,"output_tokens":20}})"
      "\n");
  ASSERT_TRUE(run.call("send_message", {{"id", id}, {"text", "A one-page site for the Scheldt ferry"}}).is_null());
  ASSERT_TRUE(wait_records("morvane_check", 2)) << run.proc->stderr_text();
  auto checks = records("morvane_check");
  EXPECT_EQ(checks[0]["review"], true);
  // Read without a wait of its own: the review record has to be sent before the check's closing
  // record, which was awaited above.
  auto reviews = records("morvane_review");
  ASSERT_EQ(reviews.size(), 1u);
  const Json& r = reviews[0];
  EXPECT_EQ(r["score"], 6);
  EXPECT_EQ(r["idea"], "The crossing as a timetable");
  EXPECT_EQ(r["notes"].size(), 2u);
  std::string message = r["message"];
  EXPECT_TRUE(message.starts_with("[Automatic check] I rendered the pages you just changed. An art director"));
  EXPECT_NE(message.find("Art director's review (6/10): The crossing as a timetable\n1. Set the departure"),
            std::string::npos);
  // The notes went to the user, not to the agent: the page itself was clean.
  EXPECT_EQ(checks[1]["status"], "clean") << checks[1].dump();
  // Status and score are independent: the rendered page has no fault, yet the closing record
  // carries the director's 6.
  EXPECT_EQ(checks[1]["score"], 6);
  EXPECT_TRUE(automatic_starts().empty());
  // The director saw the page: one screenshot, a JPEG.
  auto input = json::parse(files::read_file(director_file("input")).value_or(""));
  ASSERT_TRUE(input);
  const Json& content = (*input)["message"]["content"];
  // Three blocks: the request text, the page's name and its image. A second page would add two
  // more. The image is checked by the two bytes that open a JPEG.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_TRUE(text::base64_decode(content[2]["source"]["data"].get<std::string>()).starts_with("\xff\xd8"));

  // Applying them sends the message as an automatic turn.
  EXPECT_TRUE(run.call("apply_review", {{"id", id}, {"message", message}}).is_null());
  ASSERT_TRUE(wait_records("morvane_review_applied", 1));
  ASSERT_TRUE(run.wait_count("turn-finished", 2, id));
  EXPECT_EQ(automatic_starts().size(), 1u);
  auto prompts = prompts_sent();
  // The whole message must arrive unchanged, so the entry is compared for equality and not by its
  // opening.
  EXPECT_NE(std::find(prompts.begin(), prompts.end(), message), prompts.end());
}

// The user stops the agent while the art director judges the turn: the review's notes, which the
// setting "auto" would send as a fix turn, start no agent after the stop, and the check says so.
TEST_F(AutomaticReview, AStopDuringTheReviewSendsNoFixTurn) {
  ASSERT_TRUE(director_has_the_page("held")) << run.proc->stderr_text();
  EXPECT_TRUE(run.call("interrupt", {{"id", id}}).is_null());
  // The answer is held back until the interrupt has been accepted, so the notes arrive after the
  // stop. Written earlier, they could start the fix turn before it and the test would prove
  // nothing.
  files::write_file_atomic(
      director_file("answer"),
      R"({"type":"result","result":"{\"score\": 5, \"verdict\": \"revise\", \"idea\": \"The crossing as a timetable\", \"notes\": [\"Set the departure times as the page's grid\"]}","total_cost_usd":0.05,"usage":{"input_tokens":100,"output_tokens":20}})"
      "\n");
  ASSERT_TRUE(wait_records("morvane_check", 2)) << run.proc->stderr_text();
  auto checks = records("morvane_check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1]["status"], "stopped") << checks[1].dump();
  EXPECT_TRUE(automatic_starts().empty());
  auto prompts = prompts_sent();
  EXPECT_EQ(std::find_if(prompts.begin(), prompts.end(),
                         [](const std::string& t) { return t.starts_with("[Automatic check]"); }),
            prompts.end())
      << "a fix turn reached the model after the stop";
  // The one finished turn is the user's, which had ended before the director was started.
  EXPECT_EQ(run.payloads("turn-finished", id).size(), 1u);
}

TEST_F(AutomaticReview, TheArtDirectorEndsWithTheProgram) {
  ASSERT_TRUE(director_has_the_page("sleep")) << run.proc->stderr_text();
  auto args = files::read_file(director_file("args")).value_or("");
  // The arguments are stored with a NUL after each, so searching for the option together with its
  // NUL rules out a longer option that merely begins the same way.
  EXPECT_NE(args.find(std::string("--no-session-persistence") + '\0'), std::string::npos);
  ::kill(run.proc->pid(), SIGTERM);
  ASSERT_TRUE(run.proc->wait_exit(30s));
  auto sleepers = [] {
    int n = 0;
    for (const auto& p : test::all_processes()) {
      auto a = test::process_args(p.pid);
      if (p.state != 'Z' && a.size() == 2 && a[0] == "sleep" && a[1] == "100002") ++n;
    }
    return n;
  };
  // The director may end a little after the program, so it gets up to ten seconds before the count
  // must be zero.
  for (int i = 0; i < 100 && sleepers() > 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sleepers(), 0);
}

}  // namespace
