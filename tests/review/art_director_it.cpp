// The art director's run against a scripted stand-in of the agent program (tests/fakes/
// fake_art_director.sh at ~/.local/bin/claude of a temporary home): the command line and the one
// input line it gets, how its answer, cost and failures are read, and that no process outlives a
// review that took too long.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>

#include "account/program_location.hpp"
#include "account/stores.hpp"
#include "agent/agent_run.hpp"
#include "agent/agent_table.hpp"
#include "core/files.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "projects/chat_log.hpp"
#include "projects/project.hpp"
#include "projects/registry.hpp"
#include "review/art_director.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs review::art_director_review as a coroutine on the runtime, with a shell script in the agent
// program's place. Env prepares the script and the paths it uses once for the whole process, and
// ArtDirectorRun builds new stores and a project for each test. A test picks the script's mode
// through FAKE_DIRECTOR, sets its output with answer(), calls review(), then reads back the logged
// arguments, the input and the cost file. The home folder and the environment variables are
// shared, so tests in one process must run one after another.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    // Has to come before any review: review() blocks the test's thread on a future, so the
    // coroutine needs the runtime to carry it forward.
    core::start_runtime(2);
    home = std::make_unique<files::TempDir>("morvane-director-home-");
    ::setenv("HOME", home->path().c_str(), 1);
    fs::create_directories(home->path() / ".local/bin");
    fs::copy_file(fs::path(MORVANE_SOURCE_DIR) / "tests/fakes/fake_art_director.sh", program());
    // Set explicitly, so that starting the script doesn't depend on the mode it has in the source
    // folder.
    fs::permissions(program(), fs::perms::owner_all);
    ::setenv("FAKE_DIRECTOR_LOG", (home->path() / "args").c_str(), 1);
    ::setenv("FAKE_DIRECTOR_INPUT", (home->path() / "input").c_str(), 1);
    ::setenv("FAKE_DIRECTOR_ANSWER", (home->path() / "answer").c_str(), 1);
    ::setenv("FAKE_DIRECTOR_SLEEP", "100001", 1);
  }
  // Usable only after SetUp has created home, which is dereferenced here.
  fs::path program() const { return home->path() / ".local/bin/claude"; }
  std::unique_ptr<files::TempDir> home;
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so env is only borrowed by the fixture.
Env* env = static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env));

class ArtDirectorRun : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, hence new folders and stores. The script's mode lives in
  // the process environment and outlasts a test that changed it, so it is put back to "answer"
  // here.
  void SetUp() override {
    services.data_dir = data.path();
    services.agents = std::make_shared<agent::AgentTable>();
    services.projects = projects::open_project_store(data.path());
    services.stores = account::load_account_stores(data.path());
    fs::create_directories(folder.path());
    project.id = "bakery";
    project.name = "Bakery";
    project.path = folder.path();
    ::setenv("FAKE_DIRECTOR", "answer", 1);
  }

  // Replaces the whole output of the script; the file stays in the shared home, so a test that
  // depends on the answer writes its own before review().
  void answer(const std::string& output) { files::write_file_atomic(env->home->path() / "answer", output); }

  // The review's critique, or the text of its error.
  std::variant<review::Critique, std::string> review(std::chrono::milliseconds limit = 60s) {
    auto done = boost::asio::co_spawn(
        core::io(),
        review::art_director_review(services, project, {{"index.html", "\xff\xd8one"}, {"menu.html", "two"}}, limit),
        boost::asio::use_future);
    // Twice the default limit of 60s: a review that overruns its own limit yields "no end" instead
    // of hanging the run.
    if (done.wait_for(120s) != std::future_status::ready) return std::string("no end");
    try {
      // get() rethrows what the coroutine threw, which is how a failed review ends up as text in
      // the variant's second alternative.
      return done.get();
    } catch (const std::exception& e) {
      return error_text(e);
    }
  }

  // Entries in the log end with a NUL, so arguments holding spaces or line breaks stay whole. A
  // tail without its NUL is dropped, and a missing log gives an empty list.
  std::vector<std::string> logged_args() {
    std::vector<std::string> out;
    auto text = files::read_file(env->home->path() / "args").value_or("");
    std::string cur;
    for (char c : text) {
      if (c == '\0') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return out;
  }

  // Nothing when the file is absent, which the tests take as a review that was not paid for.
  std::optional<Json> cost_file() {
    auto text = files::read_file(data.path() / "chats" / (project.id + ".cost.json"));
    if (!text) return std::nullopt;
    return json::parse(*text);
  }

  // Declared before services and project: members are destroyed in reverse order, so the folders
  // go after the stores opened on them.
  files::TempDir data{"morvane-director-data-"};
  files::TempDir folder{"morvane-director-project-"};
  agent::AgentServices services;
  projects::Project project;
};

TEST_F(ArtDirectorRun, TheAnswerIsReadAndPaidFor) {
  // Of the three messages the first becomes the original brief and the last the latest request;
  // the automatic check between them must not show up in that part of the request.
  projects::append_chat_log(*services.projects, project.id, Json{{"type", "morvane_user"}, {"text", "A bakery in Ghent"}});
  projects::append_chat_log(*services.projects, project.id,
                            Json{{"type", "morvane_user"}, {"text", "[Automatic check] I rendered the pages"}});
  projects::append_chat_log(*services.projects, project.id, Json{{"type", "morvane_user"}, {"text", "Warmer, please"}});
  project.model = "claude-sonnet-4-5";
  // Plain text and another kind of line come before the result, and a second result with score 1
  // follows it. Expecting 9 shows that the former are passed over and the first result counts,
  // with its JSON taken out of the surrounding prose and code fence.
  answer(
      "Reviewing...\n\n"
      R"({"type":"system","subtype":"init"})" "\n"
      R"({"type":"result","result":"Here is my review.\n```json\n{\"score\": 9, \"verdict\": \"ship\", \"idea\": \"Bread as a timetable\", \"notes\": [\"Tighten the footer\"]}\n```","total_cost_usd":0.42,"usage":{"input_tokens":1000,"cache_read_input_tokens":200,"cache_creation_input_tokens":30,"output_tokens":4}})" "\n"
      R"({"type":"result","result":"{\"score\": 1}"})" "\n");
  auto got = review();
  // The message is evaluated only on failure, when the variant does hold the text.
  ASSERT_TRUE(std::holds_alternative<review::Critique>(got)) << std::get<std::string>(got);
  const auto& c = std::get<review::Critique>(got);
  EXPECT_EQ(c.score, 9u);
  EXPECT_TRUE(c.ship);
  EXPECT_EQ(c.idea, "Bread as a timetable");
  EXPECT_EQ(c.notes, std::vector<std::string>{"Tighten the footer"});

  // The folder, then the arguments, the model last.
  auto args = logged_args();
  ASSERT_EQ(args.size(), 20u);
  // canonical resolves symbolic links, so the comparison also holds where the temporary folder is
  // reached through one.
  EXPECT_EQ(fs::path(args[0]), fs::canonical(folder.path()));
  std::vector<std::string> expected = review::reviewer_arguments(std::string("claude-sonnet-4-5"));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);

  auto input = files::read_file(env->home->path() / "input").value_or("");
  ASSERT_TRUE(input.ends_with("\n"));
  auto line = json::parse(input);
  ASSERT_TRUE(line);
  const Json& content = (*line)["message"]["content"];
  // One request text, then a label and a picture for each of the two pages: 1 + 2 * 2 = 5. The
  // second page is therefore at 3 and 4.
  ASSERT_EQ(content.size(), 5u);
  std::string request = content[0]["text"];
  EXPECT_TRUE(request.starts_with("# Brief\n\nOriginal brief: A bakery in Ghent\n\nLatest request: Warmer, please\n\n"
                                  "# Direction given to the designer\n\n# Art direction for this project\n\n"))
      << request;
  EXPECT_EQ(content[3]["text"], "Page: menu.html");
  // Base64 of "two", the bytes given for menu.html.
  EXPECT_EQ(content[4]["source"]["data"], "dHdv");

  auto cost = cost_file();
  ASSERT_TRUE(cost);
  EXPECT_DOUBLE_EQ((*cost)["cost"].get<double>(), 0.42);
  // The cached tokens count as well: 1000 + 200 + 30 + 4 = 1234.
  EXPECT_DOUBLE_EQ((*cost)["tokens"].get<double>(), 1234);
}

TEST_F(ArtDirectorRun, FailuresAreTheReviewsOwn) {
  struct Case {
    const char* mode;
    std::string output;
    std::string error;
    bool paid;
  };
  // Payment follows the result line, not the critique: with a result the cost is recorded even if
  // its content is unusable. "} looks fine {" has both braces but in the wrong order, and 7 isn't
  // text at all.
  const std::vector<Case> cases = {
      {"silent", "", "the review returned nothing", false},
      {"answer", "progress\n" R"({"type":"assistant"})" "\n", "the review returned nothing", false},
      {"answer", R"({"type":"result","result":"} looks fine {"})" "\n", "the review wasn't in the expected form", true},
      {"answer", R"({"type":"result","result":7})" "\n", "the review wasn't in the expected form", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // A cost file left by an earlier case would make an unpaid one look paid. Removing a file that
    // isn't there is no error.
    fs::remove(data.path() / "chats" / (project.id + ".cost.json"));
    ::setenv("FAKE_DIRECTOR", c.mode, 1);
    answer(c.output);
    auto got = review();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), c.error);
    auto cost = cost_file();
    EXPECT_EQ(cost.has_value(), c.paid);
    if (cost) {
      // These results name no cost, so the file records zero.
      EXPECT_EQ((*cost)["cost"], 0.0);
    }
  }
  // Without a model anywhere the command line ends with the session flag.
  EXPECT_EQ(logged_args().back(), "--no-session-persistence");
}

TEST_F(ArtDirectorRun, AReviewThatNeverAnswersIsKilledAtItsLimit) {
  ::setenv("FAKE_DIRECTOR", "sleep", 1);
  auto started = std::chrono::steady_clock::now();
  auto got = review(1500ms);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "the review took too long");
  // The lower bound leaves 100ms of slack under the 1500ms limit; the upper one is far below the
  // script's sleep, so the review can't have waited for it to end.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 20s);
  // Neither the reviewer nor the child it started is left.
  auto sleepers = [] {
    int n = 0;
    for (const auto& p : test::all_processes()) {
      // A zombie has already ended and only waits for its parent to collect it.
      if (p.state == 'Z') continue;
      auto args = test::process_args(p.pid);
      // The odd duration set in Env tells this sleep from others on the machine.
      if (args.size() == 2 && args[0] == "sleep" && args[1] == "100001") ++n;
    }
    return n;
  };
  // A killed process may take a moment to vanish from the list, so this polls for up to 100 * 50ms
  // = 5s.
  for (int i = 0; i < 100 && sleepers() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sleepers(), 0);
  EXPECT_FALSE(cost_file());
}

TEST_F(ArtDirectorRun, AProgramThatCannotStart) {
  // The script is still there but has no execute bit, so the start itself fails.
  fs::permissions(env->program(), fs::perms::owner_read | fs::perms::owner_write);
  auto got = review();
  // Restored before the assertions: a failing ASSERT leaves the test at once, and later tests
  // share this script.
  fs::permissions(env->program(), fs::perms::owner_all);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_TRUE(std::get<std::string>(got).starts_with("couldn't start the Claude CLI: ")) << std::get<std::string>(got);
}

}  // namespace
