// The hand-off bodies against the loopback fakes of Slack, Miro, Vercel and Netlify, with the
// keys in the real Secret Service, and the agent console started through a stand-in terminal.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>

#include "account/credentials.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "handoff/console.hpp"
#include "handoff/handoff.hpp"
#include "support/fake_endpoints.hpp"
#include "support/fake_services.hpp"
#include "support/keyring_lock.hpp"
#include "support/support.hpp"

namespace morvane::handoff {
namespace {

using test::FakeServices;

// Runs each hand-off for real against scripted servers on this machine, then checks both its
// result and the requests the servers logged. The servers, the temporary folder and the runtime
// are shared by the whole suite, while the script, the log, the keys, the picture and the project
// are made anew for each test. A test scripts the replies first, runs the hand-off through
// core::block_on and then reads the log by index, in the order the requests came. TearDown fails a
// test that leaves a new name in the temporary folder.
class Handoff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests write and delete keys under fixed ids in a real keyring, so two runs at once would
    // overwrite each other's keys.
    test::hold_keyring_lock();
    // A temporary folder of our own, so leftovers are ours to count.
    tmp_ = &morvane::test::lasting_temp_dir("morvane-handoff-tmp-");
    ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    // TMPDIR is set before this because setenv isn't safe once other threads may read the
    // environment.
    core::start_runtime(2);
    fake_ = new FakeServices();
    test::use_fake_endpoints(*fake_);
  }
  // Lists the top level only: a leftover folder counts as one name, whatever it holds.
  static std::set<std::string> temp_names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_->path())) names.insert(e.path().filename().string());
    return names;
  }
  // Takes the four test keys out of the keyring again, so none outlives the suite.
  static void TearDownTestSuite() {
    for (auto id : {"slack", "miro", "vercel", "netlify"}) core::block_on(account::delete_secret(id));
  }
  void SetUp() override {
    fake_->reset();
    // Taken before the picture and the project folder exist. Both therefore count as new names,
    // and TearDown has to remove them before it compares.
    before_ = temp_names();
    // Stored before each test, not once for the suite, because NoKeyStoredSendsNothing deletes all
    // four.
    for (auto id : {"slack", "miro", "vercel", "netlify"}) {
      core::block_on(account::set_secret(id, std::string("good-") + id + "-token"));
    }
    picture_ = make_temp_file("png");
    // 8 bytes of PNG signature and 12 of text make 20, the length the Slack test expects in its
    // first request.
    files::write_file_atomic(picture_, std::string("\x89PNG\r\n\x1a\nfake picture", 20));
    project_ = std::make_unique<files::TempDir>("morvane-handoff-project-");
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove(picture_, ec);
    // The folder has to go before the names are listed, or it would be reported as left behind
    // itself.
    project_.reset();
    // Nothing of the requests stays behind: no JSON body, no archive, no staging folder.
    std::vector<std::string> left;
    for (const std::string& name : temp_names()) {
      if (!before_.count(name)) left.push_back(name);
    }
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(left.empty()) << left.front();
  }
  // Runs a hand-off that should fail and gives its error text. It takes a callable, not a started
  // task, so that an Error thrown while the task is being made is caught too. Other exceptions
  // pass through and fail the test. When nothing is thrown, the test is marked failed and the
  // answer is an empty string.
  template <class F>
  static std::string failure(F make) {
    try {
      core::block_on(make());
    } catch (const Error& e) {
      return error_text(e);
    }
    ADD_FAILURE() << "did not fail";
    return {};
  }
  // Writes one project file and makes its parent folders first, so a test can name "css/site.css"
  // straight away.
  void put(const std::string& rel, const std::string& data = "<h1>Spring</h1>") {
    fs::path p = project_->path() / rel;
    fs::create_directories(p.parent_path());
    files::write_file_atomic(p, data);
  }
  // Gives a copy, so a log a test holds stays as it was after the next reset().
  static Json requests() {
    Json log = fake_->log();
    return log;
  }
  static std::string base() { return fake_->https_base(); }

  // Shared by all tests and static because SetUpTestSuite runs before any test object exists.
  static FakeServices* fake_;
  static files::TempDir* tmp_;
  std::set<std::string> before_;
  fs::path picture_;
  // Held by pointer so that TearDown can delete the folder at a chosen moment, before it looks for
  // leftovers.
  std::unique_ptr<files::TempDir> project_;
};
FakeServices* Handoff::fake_ = nullptr;
files::TempDir* Handoff::tmp_ = nullptr;

// Each reply feeds the next request: the first names the address the bytes go to and the id F07,
// and the last request hands that id back along with the channel and the comment.
TEST_F(Handoff, SlackUploadsThePictureAndPostsItWithTheComment) {
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/slack/api/files.getUploadURLExternal",
     "json": {"ok": true, "upload_url": ")" + base() + R"(/slack-files/up/F07", "file_id": "F07"}},
    {"method": "POST", "path": "/slack-files/up/F07", "body": "OK - 20"},
    {"method": "POST", "path": "/slack/api/files.completeUploadExternal",
     "json": {"ok": true, "files": [{"id": "F07", "permalink": "https://team.slack.test/files/F07"}]}}
  ])"));
  std::string link = core::block_on(share_to_slack(picture_, "My Design", "C0123",
                                                   std::string("https://my-design.example")));
  EXPECT_EQ(link, "https://team.slack.test/files/F07");
  Json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer good-slack-token");
  // The file name is the title's slug plus the picture's extension, and the length is the
  // picture's size in bytes.
  EXPECT_EQ(log[0]["body"], "filename=my-design.png&length=20");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The upload address comes out of a reply, so the Slack token must not be sent along to it.
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));
  EXPECT_EQ(log[1]["headers"]["content-type"], "application/octet-stream");
  // Compared through base64 because the picture begins with byte 0x89, which isn't valid UTF-8 and
  // can't stand in a JSON string as it is.
  EXPECT_EQ(text::base64_decode(log[1]["bodyBase64"].get<std::string>()),
            files::read_whole_file(picture_));
  EXPECT_EQ(log[2]["headers"]["content-type"], "application/json; charset=utf-8");
  // Compared as text, which also fixes the order of the keys and the <address|label> form of a
  // Slack link. The middle dot travels as UTF-8, not as an escape.
  EXPECT_EQ(log[2]["body"].get<std::string>(),
            "{\"files\":[{\"id\":\"F07\",\"title\":\"My Design\"}],\"channel_id\":\"C0123\","
            "\"initial_comment\":\"*My Design* \u00B7 <https://my-design.example|Open the design>\"}");
}

TEST_F(Handoff, SlackRefusalsReadAsSlackErrors) {
  // first answers the request for an upload address and second the completing call; text is the
  // error expected. second is empty where the first reply already ends the hand-off.
  struct Case {
    std::string first, second, text;
  };
  // Slack's own error name is quoted when there is one, otherwise a fixed text for the step. In
  // the last case ok is the string "true", which doesn't count as the boolean true.
  std::vector<Case> cases = {
      {R"({"ok": false, "error": "invalid_auth"})", "", "Slack: invalid_auth"},
      {R"({"ok": false})", "", "Slack: upload refused"},
      {"not json", "", "Slack: upload refused"},
      {R"({"ok": true, "upload_url": "UP", "file_id": "F1"})", R"({"ok": false, "error": "channel_not_found"})",
       "Slack: channel_not_found"},
      {R"({"ok": true, "upload_url": "UP", "file_id": "F1"})", R"({"ok": "true"})", "Slack: couldn't post"},
  };
  for (Case c : cases) {
    fake_->reset();
    std::string up = base() + "/slack-files/up";
    std::string first = c.first;
    // The servers' address is known only at run time, so the table holds "UP" in its place. The 4
    // covers the two letters and both quotes. Replies without it stay unchanged.
    if (auto at = first.find("\"UP\""); at != std::string::npos) first.replace(at, 4, "\"" + up + "\"");
    Json rules = Json::array();
    rules.push_back({{"path", "/slack/api/files.getUploadURLExternal"}, {"body", first}});
    // The upload itself is refused in each case, yet the last two cases expect the completing
    // call's error: that call's reply decides the outcome, not the upload's status.
    rules.push_back({{"path", "/slack-files/up"}, {"status", 500}, {"body", "refused"}});
    rules.push_back({{"path", "/slack/api/files.completeUploadExternal"}, {"body", c.second}});
    fake_->script(rules);
    EXPECT_EQ(failure([&] { return share_to_slack(picture_, "My Design", "C1", std::nullopt); }), c.text);
  }
  // Completed without files: Slack's own site stands in for the permalink.
  fake_->reset();
  Json rules = Json::array();
  rules.push_back({{"path", "/slack/api/files.getUploadURLExternal"},
                   {"json", {{"ok", true}, {"upload_url", base() + "/slack-files/up"}, {"file_id", "F1"}}}});
  rules.push_back({{"path", "/slack-files/up"}, {"body", "OK"}});
  rules.push_back({{"path", "/slack/api/files.completeUploadExternal"},
                   {"json", {{"ok", true}, {"files", Json::array()}}}});
  fake_->script(rules);
  EXPECT_EQ(core::block_on(share_to_slack(picture_, "My Design", "C1", std::nullopt)),
            base() + "/slack-web");
  // Without a design link the comment ends in "from Morvane" instead of a link.
  EXPECT_NE(requests()[2]["body"].get<std::string>().find("\"*My Design* from Morvane\""),
            std::string::npos);
}

TEST_F(Handoff, NoKeyStoredSendsNothing) {
  struct Case {
    std::string id, text;
  };
  std::vector<Case> cases = {{"slack", "connect Slack in Settings \u2192 Integrations first"},
                             {"miro", "connect Miro in Settings \u2192 Integrations first"},
                             {"vercel", "connect Vercel in Settings \u2192 Integrations first"},
                             {"netlify", "connect Netlify in Settings \u2192 Integrations first"}};
  // Vercel's hand-off refuses a project without this page with an error of its own, so the page
  // leaves the missing key as the one reason to fail.
  put("index.html");
  for (const Case& c : cases) {
    core::block_on(account::delete_secret(c.id));
    std::string text;
    if (c.id == "slack") text = failure([&] { return share_to_slack(picture_, "A", "C", std::nullopt); });
    if (c.id == "miro") text = failure([&] { return share_to_miro(picture_, "A", std::nullopt); });
    if (c.id == "vercel") text = failure([&] { return share_to_vercel(project_->path(), "A"); });
    if (c.id == "netlify") {
      text = failure([&] { return share_to_netlify(std::nullopt, project_->path(), "A"); });
    }
    EXPECT_EQ(text, c.text);
  }
  // Checked once for all four services: the key has to be looked up before the first request goes
  // out.
  EXPECT_TRUE(requests().empty());
}

TEST_F(Handoff, MiroMakesABoardOrUsesTheOneSetAndEncodesItsId) {
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/miro/v2/boards", "status": 201, "json": {"id": "uXjV=k/9="}},
    {"method": "POST", "path": "/miro/v2/boards/uXjV%3Dk%2F9%3D/images", "status": 201, "json": {"id": "3458"}}
  ])"));
  // A board id of blanks counts as none, so a board is made first and the picture goes to the id
  // in the reply.
  std::string address = core::block_on(share_to_miro(picture_, "Spring Launch", std::string("  ")));
  // The API path encodes the whole id, "uXjV=k/9=" becoming "uXjV%3Dk%2F9%3D", while the address
  // for the browser keeps the slash and encodes only the equals signs.
  EXPECT_EQ(address, base() + "/miro-web/app/board/uXjV%3Dk/9%3D/");
  Json log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["body"], R"({"name":"Spring Launch"})");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer good-miro-token");
  std::string form = log[1]["body"];
  EXPECT_NE(form.find("name=\"resource\"; filename=\""), std::string::npos);
  EXPECT_NE(form.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(form.find("{\"title\":\"Spring Launch\"}"), std::string::npos);
  // The order of the form's parts is fixed: the picture first, its title after it.
  EXPECT_LT(form.find("name=\"resource\""), form.find("name=\"data\""));

  fake_->reset();
  fake_->script(Json::parse(R"([{"path": "/miro/v2/boards/*", "status": 404,
                                 "json": {"status": 404, "message": "Board not found"}}])"));
  EXPECT_EQ(failure([&] { return share_to_miro(picture_, "Spring Launch", std::string(" b1 ")); }),
            "Uploading to Miro failed (HTTP 404): Board not found");
  // An id that isn't all blanks is used untrimmed, so each space of " b1 " arrives as %20. No
  // board is made: the first request is already the upload.
  EXPECT_EQ(requests()[0]["path"], "/miro/v2/boards/%20b1%20/images");

  fake_->reset();
  fake_->script(Json::parse(R"([{"path": "/miro/v2/boards", "status": 401,
                                 "json": {"message": "Authorization failed"}}])"));
  EXPECT_EQ(failure([&] { return share_to_miro(picture_, "Spring Launch", std::nullopt); }),
            "Creating the Miro board failed (HTTP 401): Authorization failed");
}

TEST_F(Handoff, VercelDeploysTheSiteFilesAndWaitsUntilReady) {
  put("index.html", "<h1>Spring</h1>");
  put("assets/logo.png", "PNG");
  put(".env", "SECRET=1");
  put("uploads/raw.png", "raw");
  put("node_modules/x.js", "x");
  // The BUILDING rule serves one request and is then used up, so the second poll falls through to
  // READY. That makes three requests in all.
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/vercel/v13/deployments?skipAutoDetectionConfirmation=1",
     "json": {"id": "dpl_1", "url": "spring-abc.vercel.test"}},
    {"method": "GET", "path": "/vercel/v13/deployments/dpl_1", "times": 1, "json": {"readyState": "BUILDING"}},
    {"method": "GET", "path": "/vercel/v13/deployments/dpl_1",
     "json": {"readyState": "READY", "alias": ["spring-launch.vercel.test"], "url": "spring-abc.vercel.test"}}
  ])"));
  EXPECT_EQ(core::block_on(share_to_vercel(project_->path(), "Spring Launch")),
            "https://spring-launch.vercel.test");
  Json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer good-vercel-token");
  Json body = Json::parse(log[0]["body"].get<std::string>());
  EXPECT_EQ(body["name"], "spring-launch");
  EXPECT_EQ(body["target"], "production");
  // The nulls have to be sent as such; leaving the keys out would give another text here.
  EXPECT_EQ(json::compact(body["projectSettings"]),
            R"({"framework":null,"buildCommand":null,"installCommand":null,"outputDirectory":null})");
  std::map<std::string, std::string> sent;
  for (const Json& f : body["files"]) {
    EXPECT_EQ(f["encoding"], "base64");
    sent[f["file"]] = text::base64_decode(f["data"].get<std::string>());
  }
  std::map<std::string, std::string> expected = {{"assets/logo.png", "PNG"},
                                                 {"index.html", "<h1>Spring</h1>"}};
  // Comparing the whole map also proves that .env, uploads/ and node_modules/ were left out.
  EXPECT_EQ(sent, expected);
  EXPECT_FALSE(log[1]["headers"].contains("content-type"));
}

TEST_F(Handoff, VercelRefusalsAndFailedBuilds) {
  // An index.html in a subfolder doesn't count: the page has to be at the top of the project.
  put("pages/index.html");
  EXPECT_EQ(failure([&] { return share_to_vercel(project_->path(), "A"); }),
            "the project needs an index.html to publish");
  put("index.html");
  // The first deploy uses up the 403 rule, so the second gets the id "d/../x". Its slashes must
  // reach the poll's path as %2F, or the id would change which address is asked.
  fake_->script(Json::parse(R"([
    {"path": "/vercel/v13/deployments?*", "times": 1, "status": 403, "json": {"error": {"code": "forbidden", "message": "Not authorized"}}},
    {"path": "/vercel/v13/deployments?*", "json": {"id": "d/../x"}},
    {"path": "/vercel/v13/deployments/d%2F..%2Fx", "json": {"readyState": "ERROR"}}
  ])"));
  EXPECT_EQ(failure([&] { return share_to_vercel(project_->path(), "A"); }),
            "Vercel deploy failed (HTTP 403): Not authorized");
  EXPECT_EQ(failure([&] { return share_to_vercel(project_->path(), "A"); }),
            "Vercel couldn't build the deployment");
}

TEST_F(Handoff, NetlifyMakesTheSiteOnceAndDeploysOnlyTheSiteFiles) {
  put("index.html", "<h1>Spring</h1>");
  put("css/site.css", "body{}");
  put(".env", "SECRET=1");
  put(".claude/settings.local.json", "{}");
  put("css/.notes", "draft");
  put(".git/HEAD", "ref");
  put("pages/node_modules/x.js", "x");
  put("uploads/raw.png", "raw");
  fake_->script(Json::parse(R"([
    {"method": "POST", "path": "/netlify/api/v1/sites", "status": 201, "json": {"id": "site/7"}},
    {"method": "POST", "path": "/netlify/api/v1/sites/site%2F7/deploys", "json": {"ssl_url": "https://spring.netlify.test", "url": "http://spring.netlify.test"}}
  ])"));
  // The site's id is handed back with the address, so that a later deploy can pass it in and reuse
  // the site.
  auto [address, site] = core::block_on(share_to_netlify(std::nullopt, project_->path(), "Spring Launch"));
  EXPECT_EQ(address, "https://spring.netlify.test");
  EXPECT_EQ(site, "site/7");
  Json log = requests();
  ASSERT_EQ(log.size(), 2u);
  std::string name = Json::parse(log[0]["body"].get<std::string>())["name"];
  EXPECT_EQ(name.rfind("spring-launch-", 0), 0u);
  // The slug with its dash is 14 characters and 5 more follow, 19 in all. Site names are shared by
  // all of Netlify's users, so the slug alone could be taken.
  EXPECT_EQ(name.size(), std::string("spring-launch-").size() + 5);
  EXPECT_EQ(log[1]["headers"]["content-type"], "application/zip");
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer good-netlify-token");
  std::string zip = text::base64_decode(log[1]["bodyBase64"].get<std::string>());
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // A zip keeps its entry names uncompressed, so they can be looked for in the raw bytes.
  for (const char* present : {"index.html", "css/site.css"}) {
    EXPECT_NE(zip.find(present), std::string::npos) << present;
  }
  for (const char* absent : {".env", ".claude", ".notes", ".git", "node_modules", "uploads"}) {
    EXPECT_EQ(zip.find(absent), std::string::npos) << absent;
  }

  // The stored site: only the deploy, and the plain address when there is no https one.
  fake_->reset();
  fake_->script(Json::parse(R"([{"path": "/netlify/api/v1/sites/site%2F7/deploys", "json": {"url": "http://spring.netlify.test"}}])"));
  auto again = core::block_on(share_to_netlify(std::string("site/7"), project_->path(), "Spring Launch"));
  EXPECT_EQ(again.first, "http://spring.netlify.test");
  EXPECT_EQ(requests().size(), 1u);

  fake_->reset();
  fake_->script(Json::parse(R"([{"path": "/netlify/api/v1/sites//deploys", "status": 404, "json": {"code": 404, "message": "Not Found"}}])"));
  // An empty id is still an id, unlike no id at all: no site is made, and the deploy goes to a
  // path with an empty segment.
  EXPECT_EQ(failure([&] { return share_to_netlify(std::string(""), project_->path(), "Spring Launch"); }),
            "Netlify deploy failed (HTTP 404): Not Found");
}

TEST_F(Handoff, TheConsoleStartsTheAgentWithThePromptAsOneArgument) {
  // A stand-in terminal that runs what follows "-e", and an agent that writes down its working
  // folder and its arguments, one per NUL-ended record.
  fs::path bin = project_->path() / "bin";
  fs::create_directories(bin);
  fs::path out = project_->path() / "agent-args";
  // Exits with 3 unless its first argument is -e, then becomes the given program with each
  // argument intact.
  files::write_file_atomic(bin / "term", "#!/bin/sh\n[ \"$1\" = -e ] || exit 3\nshift\nexec \"$@\"\n", 0755);
  // Written under another name and then moved, so the wait below never sees a half-written file.
  files::write_file_atomic(bin / "agent",
                           "#!/bin/sh\n{ pwd; printf '%s\\0' \"$@\"; } > \"" + out.string() + ".part\"\n"
                           "mv \"" + out.string() + ".part\" \"" + out.string() + "\"\n", 0755);
  // The space, the dollar sign and the quotes would change or split this path if a shell ever read
  // it.
  fs::path code = project_->path() / "shop $HOME 'x'";
  fs::create_directories(code);
  AgentConsole console;
  console.folder = code;
  console.prompt = "Make the hero match the design.\n\"Quotes\", $PATH, `ticks`; exit 1";
  console.agent_program = bin / "agent";
  console.terminal = (bin / "term").string();
  core::block_on(open_agent_terminal(console));
  // The agent runs on its own, so its file may come later than the call's return. Waits up to 100
  // times 50 ms, 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(out); ++i) ::usleep(50000);
  std::string written = files::read_whole_file(out);
  // The prompt is one argument, after "--", so a prompt that begins with "-" is never read as an option.
  std::string expected = fs::canonical(code).string() + "\n" + std::string("--\0", 3) + console.prompt +
                         std::string(1, '\0');
  EXPECT_EQ(written, expected);

  // A terminal that fails at once, and terminal programs that aren't there: the error says so and
  // names the program that was tried.
  struct Refused {
    std::string terminal;
    // The search path for a terminal given by bare name. The last case sets it to bin, which holds
    // term and agent but not the program asked for.
    std::string child_path;
    std::string error;
  } refused[] = {
      {(bin / "term").string() + " --not-e", "", "couldn't open a terminal"},
      {(bin / "no-such-terminal").string(), "",
       "couldn't open a terminal: " + (bin / "no-such-terminal").string() +
           ": there is no such file or folder"},
      {"no-such-terminal -x", bin.string(),
       "couldn't open a terminal: no-such-terminal: there is no such file or folder"},
  };
  // In the first case term gets --not-e as its first argument and exits with 3, which gives the
  // plain error. In the other two the program can't be started, and the error names it without its
  // arguments.
  for (const auto& r : refused) {
    console.terminal = r.terminal;
    console.child_path = r.child_path;
    EXPECT_EQ(failure([&] { return open_agent_terminal(console); }), r.error) << r.terminal;
  }
}

}  // namespace
}  // namespace morvane::handoff
