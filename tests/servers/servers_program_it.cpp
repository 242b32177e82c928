// The local servers of the real program, reached the way the interface and the agent reach them:
// preview addresses through the bridge's call route, pages, refusals and revisions through curl,
// dev servers through their commands with their status on the event stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "servers/page_bridge.hpp"
#include "servers/preview_server.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test::port_free;

const std::string kToken = "servers-token-0123456789";
// Sent with the calls. It has to match the MORVANE_WEB_TOKEN that the program is started with.
const std::string kTokenHeader = "x-morvane-token: " + kToken;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The identity is passed with -c so that commits work without a git configuration. The closing
// newlines are cut, because callers put the result straight into request targets.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.name=Test",
                                   "-c", "user.email=test@example.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = test::run_program(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One curl request: the answer's body, status, content type and the named header.
struct Curl {
  std::string body;
  // Stays 0 when curl's report can't be read, which matches none of the expected statuses.
  int status = 0;
  std::string type;
  std::string header;
};

// The report goes to stderr through %{stderr}, so stdout holds the body alone, whatever bytes it
// contains. --path-as-is stops curl from resolving "/../" itself; without it those cases would
// never reach the server as written.
Curl curl(const std::string& url, std::vector<std::string> extra = {},
          const std::string& header = "content-security-policy") {
  std::vector<std::string> argv = {"curl", "-s", "--path-as-is", "--max-time", "20", "-w",
                                   "%{stderr}%{http_code}\n%{content_type}\n%header{" + header + "}"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = test::run_program(argv);
  Curl out;
  out.body = r.out;
  // The report has three lines. For "200\ntext/html\nno-store" the breaks are at 3 and 13, so the
  // type is the nine characters from 4 and the rest after 13 is the header, empty if the answer
  // lacks it.
  auto first = r.err.find('\n');
  auto second = r.err.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return out;
  out.status = std::stoi(r.err.substr(0, first));
  out.type = r.err.substr(first + 1, second - first - 1);
  out.header = r.err.substr(second + 1);
  return out;
}

std::uint16_t port_in(const std::string& url) {
  auto start = url.find("127.0.0.1:") != std::string::npos ? url.find("127.0.0.1:") + 10
                                                             : url.find("localhost:") + 10;
  return static_cast<std::uint16_t>(std::stoi(url.substr(start)));
}

// Runs the real program for each test, started in SetUp. Tests reach it through call and
// call_error, which post a command with the token, and place their projects under run.home.
class ServersProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    run.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true);
  }

  // For commands that must succeed. An answer that isn't JSON is returned as a string with its
  // text, so the caller's comparison fails and shows it instead of throwing.
  Json call(const std::string& cmd, const Json& args) {
    auto a = run.call(cmd, json::compact(args), {kTokenHeader});
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    return json::parse(a.body).value_or(Json("unparsable: " + a.body));
  }
  // For commands that must be refused: the status has to be 400, and the message is the body as
  // plain text, not JSON.
  std::string call_error(const std::string& cmd, const Json& args) {
    auto a = run.call(cmd, json::compact(args), {kTokenHeader});
    EXPECT_EQ(a.status, 400) << cmd << ": " << a.body;
    return a.body;
  }
  // Registers the folder as a project and answers its id.
  std::string open_folder(const fs::path& folder) {
    // A missing id becomes an empty string, which the tests check for before they build addresses
    // from it.
    Json p = call("open_folder", Json{{"path", folder.string()}});
    return p.value("id", "");
  }

  test::ProgramRun run;
};

// The site gets two commits so that the working folder and the first revision differ: old.html has
// changed, and later.html exists just in the second. The files are written and committed before
// the folder is opened as a project.
TEST_F(ServersProgram, PreviewServerRoutesGuardAndRevisions) {
  const fs::path site = run.home.path() / "site";
  const std::string home = "<html><head><title>t</title></head><body>home</body></html>";
  const std::string old_page = "<html><body>old version</body></html>";
  write(site / "index.html", home);
  write(site / "old.html", old_page);
  // Eight bytes that aren't valid UTF-8, so any treatment as text on the way to the client would
  // change them. The raw request further down compares them exactly.
  write(site / "logo.png", std::string("\x89PNG\r\n\x1a\n", 8));
  git(site, {"init", "-q"});
  git(site, {"add", "-A"});
  git(site, {"commit", "-q", "-m", "first"});
  const std::string first = git(site, {"rev-parse", "HEAD"});
  write(site / "later.html", "<p>later</p>");
  write(site / "old.html", "<html><body>new version</body></html>");
  write(site / "sub" / "index.html", "<p>sub</p>");
  write(site / "page.HTM", "<p>upper</p>");
  write(site / "anim.lottie", "{}");
  git(site, {"add", "-A"});
  git(site, {"commit", "-q", "-m", "second"});
  const std::string second = git(site, {"rev-parse", "HEAD"});
  const fs::path other_site = run.home.path() / "other";
  write(other_site / "index.html", "<p>other</p>");

  const std::string id = open_folder(site);
  const std::string other = open_folder(other_site);
  ASSERT_FALSE(id.empty());
  ASSERT_NE(id, other);

  // One server per project, the same address on every call; unknown projects get the bridge's port.
  const std::string base = call("preview_base", Json{{"id", id}}).get<std::string>();
  EXPECT_EQ(call("preview_base", Json{{"id", id}}).get<std::string>(), base);
  const std::string other_base = call("preview_base", Json{{"id", other}}).get<std::string>();
  const std::uint16_t port = port_in(base);
  ASSERT_NE(port, 0);
  // The program's address has to be the one preview_address builds, so both sides agree on its
  // form.
  EXPECT_EQ(base, servers::preview_address(port, id));
  // The preview has a port of its own, apart from the bridge's, and so does the other project.
  EXPECT_NE(port, run.port);
  EXPECT_NE(port_in(other_base), port);
  EXPECT_EQ(call("preview_base", Json{{"id", "nobody"}}).get<std::string>(),
            servers::preview_address(run.port, "nobody"));

  // Without the project's path, so that the cases can also ask for targets outside it.
  const std::string root = "http://127.0.0.1:" + std::to_string(port);
  const std::string tag(servers::kBridgeScriptTag);
  struct Case {
    std::string name;
    std::string target;
    // Further curl arguments, such as another Host header or method.
    std::vector<std::string> extra;
    int status;
    std::string type;  // expected content type; empty: not checked
  } cases[] = {
      {"home page", "/p/" + id + "/", {}, 200, "text/html"},
      {"folder with slash", "/p/" + id + "/sub/", {}, 200, "text/html"},
      {"folder without slash", "/p/" + id + "/sub", {}, 200, "text/html"},
      {"upper-case extension", "/p/" + id + "/page.HTM", {}, 200, "text/html"},
      {"image", "/p/" + id + "/logo.png", {}, 200, "image/png"},
      {"unknown extension", "/p/" + id + "/anim.lottie", {}, 200, "application/octet-stream"},
      {"bridge script", "/__morvane/bridge.js?x=1", {}, 200, "text/javascript"},
      {"missing page", "/p/" + id + "/nothing.html", {}, 404, ""},
      {"dot dot", "/p/" + id + "/../x", {}, 403, ""},
      {"encoded dot dot", "/p/" + id + "/%2e%2e/x", {}, 403, ""},
      {"encoded backslash", "/p/" + id + "/a/..%5Cx", {}, 403, ""},
      {"double slash", "/p/" + id + "//etc/passwd", {}, 403, ""},
      {"drive prefix", "/p/" + id + "/C:/x", {}, 403, ""},
      {"other project's id", "/p/" + other + "/index.html", {}, 403, ""},
      {"id without slash", "/p/" + id, {}, 403, ""},
      {"outside the routes", "/index.html", {}, 403, ""},
      {"near the script", "/__morvane/bridge.jsx", {}, 403, ""},
      {"foreign host", "/p/" + id + "/", {"-H", "Host: example.com:" + std::to_string(port)}, 403, ""},
      {"other port", "/p/" + id + "/", {"-H", "Host: localhost:1"}, 403, ""},
      {"upper-case host", "/p/" + id + "/", {"-H", "Host: LOCALHOST:" + std::to_string(port)}, 403, ""},
      {"localhost host", "/p/" + id + "/", {"-H", "Host: localhost:" + std::to_string(port)}, 200, "text/html"},
      {"raw twice", "/p/" + id + "/?raw&raw=1", {}, 400, ""},
      {"other method", "/p/" + id + "/", {"-X", "POST"}, 405, ""},
      {"short revision path", "/v/" + id + "/abc", {}, 404, ""},
      {"named revision", "/v/" + id + "/HEAD/old.html", {}, 403, ""},
      {"three digits", "/v/" + id + "/" + first.substr(0, 3) + "/old.html", {}, 403, ""},
      {"41 digits", "/v/" + id + "/" + first + "0/old.html", {}, 403, ""},
      {"revision escape", "/v/" + id + "/" + first + "/../old.html", {}, 403, ""},
      {"missing image at revision", "/v/" + id + "/" + first + "/none.png", {}, 404, ""},
  };
  for (const auto& c : cases) {
    Curl r = curl(root + c.target, c.extra);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.type.empty()) {
      EXPECT_EQ(r.type, c.type) << c.name;
    }
    // Refusals and these misses have no body. The 400 and 405 answers are compared by status
    // alone.
    if (c.status == 403 || c.status == 404) {
      EXPECT_EQ(r.body, "") << c.name;
    }
  }

  // Pages carry the bridge script and name who may frame them; raw asks for the stored bytes.
  Curl page = curl(base);
  EXPECT_NE(page.body.find(tag), std::string::npos) << page.body;
  // The interface's window origins, and the bridge's own page once the bridge has bound.
  EXPECT_EQ(page.header, "frame-ancestors 'self' morvane://localhost http://morvane.localhost "
                         "https://morvane.localhost http://127.0.0.1:" + std::to_string(run.port));
  // The presence of "raw" counts, not its value, so "raw=0" gives the stored page as well. Such an
  // answer carries no framing rule either.
  for (const char* raw : {"?raw=1", "?raw", "?raw=0&t=5"}) {
    Curl stored = curl(base + "index.html" + raw);
    EXPECT_EQ(stored.body, home) << raw;
    EXPECT_EQ(stored.header, "") << raw;
  }
  EXPECT_EQ(curl(base + "logo.png?raw=1").body, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(curl(base + "index.html", {}, "cache-control").header, "no-store");

  // Earlier revisions, full and abbreviated, upper-case too, never injected.
  const std::string v = root + "/v/" + id + "/";
  std::string upper = first.substr(0, 10);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The full commit, a short form and an upper-case short form all have to lead to the first
  // version of old.html, although the file on disk has changed since.
  for (const std::string& rev : {first, first.substr(0, 7), upper}) {
    Curl r = curl(v + rev + "/old.html", {}, "cache-control");
    EXPECT_EQ(r.status, 200) << rev;
    EXPECT_EQ(r.body, old_page) << rev;
    EXPECT_EQ(r.header, "max-age=3600") << rev;
  }
  // The folder's index page comes back without the tag, as a stored page is not injected.
  EXPECT_EQ(curl(v + second + "/sub/").body, "<p>sub</p>");
  EXPECT_EQ(curl(v + first + "/").status, 404);  // a revision path names a file
  Curl missing = curl(v + first + "/later.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.type, "text/html");
  EXPECT_EQ(missing.body, servers::kMissingAtRevisionNotice);
  // The notice is tied to the lower-case .html ending, so this miss has an empty body.
  Curl upper_missing = curl(v + first + "/later.HTML");
  EXPECT_EQ(upper_missing.status, 404);
  EXPECT_EQ(upper_missing.body, "");

  // The interface's origin gets the cross-origin headers; another page does not.
  Curl allowed = curl(base, {"-H", "Origin: morvane://localhost"}, "access-control-allow-origin");
  EXPECT_EQ(allowed.header, "morvane://localhost");
  // The page itself is still answered with 200. Without the header, a browser keeps the answer
  // from the scripts of the other origin.
  Curl refused = curl(base, {"-H", "Origin: http://example.com"}, "access-control-allow-origin");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.header, "");
}

// A path is refused when one of its parts begins with a dot, whether the part is a folder or a
// file and whether the dot or the slash is escaped.
TEST_F(ServersProgram, DotPathsAreRefusedOnBothPreviewRoutes) {
  const fs::path site = run.home.path() / "dotted";
  write(site / "index.html", "<html><body>home</body></html>");
  write(site / "assets" / "app.js", "console.log(1)");
  write(site / "assets" / "logo.svg", "<svg/>");
  // A dot in the middle of a folder name is ordinary, and this page has to be served.
  write(site / "a.b" / "page.html", "<p>dotted folder name</p>");
  write(site / ".env", "API_KEY=secret");
  write(site / ".env.local", "API_KEY=secret");
  write(site / ".claude" / "settings.json", "{}");
  write(site / ".morvane" / "notes.md", "notes");
  write(site / "sub" / ".hidden.html", "<p>hidden</p>");
  git(site, {"init", "-q"});
  // The dot files are committed too. The 403 answers on the revision route therefore concern files
  // the revision does hold, not missing ones, which would give 404.
  git(site, {"add", "-A"});
  git(site, {"commit", "-q", "-m", "first"});
  const std::string rev = git(site, {"rev-parse", "HEAD"});
  const std::string id = open_folder(site);
  ASSERT_FALSE(id.empty());
  const std::string base = call("preview_base", Json{{"id", id}}).get<std::string>();
  const std::string root = "http://127.0.0.1:" + std::to_string(port_in(base));
  const std::string p = "/p/" + id + "/";
  const std::string v = "/v/" + id + "/" + rev + "/";
  // Two of the escaped cases need a second look: "assets/%2e%2e/.env" climbs out of assets first,
  // and "sub%2F.hidden.html" hides the slash that makes the dot the start of a name.
  const std::pair<std::string, int> cases[] = {
      {p, 200},
      {p + "index.html", 200},
      {p + "assets/app.js", 200},
      {p + "assets/logo.svg", 200},
      {p + "a.b/page.html", 200},
      {v + "index.html", 200},
      {v + "assets/app.js", 200},
      {p + ".git/config", 403},
      {p + ".git/HEAD", 403},
      {p + ".env", 403},
      {p + ".env.local", 403},
      {p + ".claude/settings.json", 403},
      {p + ".morvane/notes.md", 403},
      {p + "sub/.hidden.html", 403},
      {p + "%2egit/config", 403},
      {p + "%2Eenv", 403},
      {p + "assets/%2e%2e/.env", 403},
      {p + ".%2fenv", 403},
      {p + "sub%2F.hidden.html", 403},
      {v + ".env", 403},
      {v + ".claude/settings.json", 403},
      {v + "%2eenv", 403},
      {v + "sub/.hidden.html", 403},
  };
  for (const auto& [target, status] : cases) {
    Curl r = curl(root + target);
    EXPECT_EQ(r.status, status) << target;
    if (status == 403) {
      // The body is checked as well, since a refusal that still sent the file's content would pass
      // on the status alone.
      EXPECT_EQ(r.body, "") << target;
    }
  }
}

TEST_F(ServersProgram, DevServerCommandsAndStatusEvents) {
  const fs::path app = run.home.path() / "app";
  // The fixture is copied because the test adds a node_modules folder, which must not end up among
  // the test sources.
  fs::copy(fs::path(MORVANE_TEST_DIR) / "fixtures" / "node-app", app, fs::copy_options::recursive);
  const std::string id = open_folder(app);
  ASSERT_FALSE(id.empty());

  // The whole answer is compared as text, so the order of the keys counts as well. Before a start
  // there is no address, command or log.
  EXPECT_EQ(json::compact(call("dev_server", Json{{"id", id}})),
            R"({"detected":"npm run dev","hasDeps":false,"status":{"state":"stopped","url":null,"command":null,"logs":[]}})");
  EXPECT_EQ(call_error("dev_server", Json{{"id", "nobody"}}), "unknown project nobody");
  EXPECT_EQ(call_error("dev_server_start", Json{{"id", "nobody"}}), "unknown project nobody");
  // Unlike the start, a stop for an unknown project is no error: nothing is running, which is what
  // the caller asked for.
  EXPECT_TRUE(call("dev_server_stop", Json{{"id", "nobody"}}).is_null());

  // An empty folder is enough for hasDeps to turn true. It is made after the query above, which
  // expects false.
  fs::create_directory(app / "node_modules");
  // The stream is opened and its head read before the start, so that no status event is sent
  // before the test is listening.
  test::HttpConnection events(run.port);
  events.send(test::http_request("GET", "/__morvane/events", run.port, {kTokenHeader}));
  ASSERT_EQ(events.read_head(10s).status, 200);

  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  // The supervisor reports on the stream until the server has named its address.
  std::vector<std::string> states;
  std::string url;
  auto until = std::chrono::steady_clock::now() + 60s;
  // Ends once an address is known, when the server fails, or after 60 seconds. A frame that
  // doesn't come within five seconds just leads to another look at the clock.
  while (url.empty() && std::chrono::steady_clock::now() < until) {
    auto frame = events.next_frame(5s);
    if (!frame) continue;
    auto data = frame->find("data:");
    if (data == std::string::npos) continue;
    // The JSON begins after the five characters of "data:". Frames without such a line and events
    // of other names are passed over.
    auto envelope = json::parse(frame->substr(data + 5));
    if (!envelope || envelope->value("name", "") != "devserver") continue;
    const Json& payload = (*envelope)["payload"];
    EXPECT_EQ(payload.value("projectId", ""), id);
    const Json& status = payload["status"];
    // Repeated reports of one state, such as those for new log lines, are taken together, so the
    // list holds the changes alone.
    if (states.empty() || states.back() != status.value("state", "")) states.push_back(status.value("state", ""));
    if (status.value("state", "") == "running") url = status.value("url", "");
    if (status.value("state", "") == "failed") break;
  }
  // Without an address the rest can't run, so the test stops here and shows what the program wrote
  // to stderr.
  ASSERT_FALSE(url.empty()) << run.proc->stderr_text();
  EXPECT_EQ(states.back(), "running");
  const std::uint16_t dev_port = port_in(url);
  // Goes straight to the dev server, not through the program, to prove that the reported address
  // is really served.
  auto page = test::http_exchange(dev_port, test::http_request("GET", "/", dev_port));
  EXPECT_EQ(page.body, "node fixture page");

  Json answer = call("dev_server", Json{{"id", id}});
  EXPECT_EQ(answer["hasDeps"], true);
  EXPECT_EQ(answer["status"]["state"], "running");
  EXPECT_EQ(answer["status"]["url"], url);
  EXPECT_EQ(answer["status"]["command"], "npm run dev");
  // The log opens with the command that was run, ahead of the script's own output.
  EXPECT_EQ(answer["status"]["logs"][0], "$ npm run dev");

  // Removing the project ends its dev server too.
  EXPECT_TRUE(call("remove_project", Json{{"id", id}}).is_null());
  // The port may take a moment to become free after the answer, so it is polled for up to a
  // second.
  auto freed = std::chrono::steady_clock::now() + 1s;
  while (!port_free(dev_port) && std::chrono::steady_clock::now() < freed) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(port_free(dev_port));

  // A folder without a script: the start is refused.
  const std::string empty = open_folder(run.home.path());
  EXPECT_EQ(call_error("dev_server_start", Json{{"id", empty}}), "no dev script found in package.json");
  EXPECT_EQ(call("dev_server", Json{{"id", empty}})["detected"], nullptr);
}

// ---- dev servers that must neither hang the program nor outlive it ----

// Whether the process has ended (a zombie waiting for its parent counts as ended).
bool process_ended(pid_t pid) {
  // In /proc/<pid>/stat the name stands in parentheses and may itself contain spaces or
  // parentheses, so the last ')' is searched for. The state follows two characters later: in "4242
  // (sleep) Z 1" the parenthesis is at 11 and the Z at 13. A file that can't be read means the
  // process is gone.
  auto stat = files::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  auto close = stat->rfind(')');
  return close != std::string::npos && stat->size() > close + 2 && (*stat)[close + 2] == 'Z';
}

// Looks at least once even with a limit of zero, and checks the time after the look, so processes
// that end just before the limit still count.
bool wait_ended(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (pid_t p : pids) all = all && process_ended(p);
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The pids a script wrote, one per line, once there are `count` of them.
std::vector<pid_t> wait_pids(const fs::path& file, std::size_t count) {
  std::vector<pid_t> pids;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    // The file is read from the start each time, so the pids of the round before have to go. After
    // 30 seconds the list may be too short, which is why callers check its size.
    pids.clear();
    std::istringstream in(files::read_file(file).value_or(""));
    for (long p = 0; in >> p;) pids.push_back(static_cast<pid_t>(p));
    if (pids.size() >= count) break;
    std::this_thread::sleep_for(20ms);
  }
  return pids;
}

// A dev script whose server starts three helpers that leave its reach the ways scripts do: one in
// a session of its own (setsid), one whose parent ends at once (a double fork) and one plain child.
// With `then_exit` the script ends right after, leaving them running.
void write_detaching_app(const fs::path& app, const fs::path& pid_file, bool then_exit = false) {
  // THEN_EXIT is set inside the script's command line, so the same server.js serves both forms and
  // calling this again switches an app from one to the other.
  write(app / "package.json", then_exit ? R"({"name":"detaching","private":true,"scripts":{"dev":"THEN_EXIT=1 node server.js"}})"
                                        : R"({"name":"detaching","private":true,"scripts":{"dev":"node server.js"}})");
  fs::create_directories(app / "node_modules");
  // PID_FILE reaches the script through the program's environment. The helpers sleep for about
  // five minutes, far longer than the tests wait, so if one is gone something has ended it. In the
  // shell line setsid is no group leader and runs sleep in its own place, so "$!" is the pid of
  // the sleep itself.
  write(app / "server.js", R"(
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const pids = process.env.PID_FILE;
const own = spawn("sleep", ["300"], { detached: true, stdio: "ignore" });
own.unref();
fs.appendFileSync(pids, own.pid + "\n");
execFileSync("sh", ["-c", "setsid sleep 301 </dev/null >/dev/null 2>&1 & echo $! >> \"$PID_FILE\""]);
const plain = spawn("sleep", ["302"], { stdio: "ignore" });
fs.appendFileSync(pids, plain.pid + "\n");
if (process.env.THEN_EXIT) process.exit(0);
require("node:http").createServer((q, r) => r.end("up")).listen(Number(process.env.PORT), "127.0.0.1",
  () => console.log("ready on http://localhost:" + process.env.PORT + "/"));
)");
}

// Adds PID_FILE to the program's environment, from where the dev scripts inherit it. Tests that
// use the helpers start a script, collect the pids from that file and then watch the processes
// themselves, not just the state the program reports.
class DevServerEnds : public ServersProgram {
 protected:
  void SetUp() override {
    // Set before the start, because the environment is handed over at that moment.
    pid_file = run.home.path() / "pids";
    run.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken, "PID_FILE=" + pid_file.string()}, true);
  }
  // Polls `dev_server` until the state is one of `states`; the last answer.
  Json wait_state(const std::string& id, std::set<std::string> states, std::chrono::seconds limit = 60s) {
    Json answer;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      // Asked at least once. On a timeout the last answer is returned, and the caller's check then
      // prints the state it was stuck in.
      answer = call("dev_server", Json{{"id", id}});
      if (states.count(answer["status"].value("state", ""))) break;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return answer;
  }
  fs::path pid_file;
};

TEST_F(DevServerEnds, DetachedChildrenOfTheScriptEndWithTheStopAndWithTheProgram) {
  const fs::path app = run.home.path() / "app";
  write_detaching_app(app, pid_file);
  const std::string id = open_folder(app);

  // The stop.
  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  Json running = wait_state(id, {"running", "failed", "stopped"});
  ASSERT_EQ(running["status"]["state"], "running") << running.dump();
  std::vector<pid_t> pids = wait_pids(pid_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  // The helpers must be seen alive first; otherwise the later check would also pass if they had
  // ended by themselves.
  for (pid_t p : pids) ASSERT_FALSE(process_ended(p)) << p;
  EXPECT_TRUE(call("dev_server_stop", Json{{"id", id}}).is_null());
  // Checked by pid, because a helper in its own session isn't reached by a signal to the script's
  // process group.
  EXPECT_TRUE(wait_ended(pids, 5s)) << "a helper of the dev script outlived its stop";
  for (pid_t p : pids) ::kill(p, SIGKILL);  // whatever stayed on the old code

  // The program's end.
  fs::remove(pid_file);
  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  running = wait_state(id, {"running", "failed", "stopped"});
  ASSERT_EQ(running["status"]["state"], "running") << running.dump();
  // The script appends to the file, so it was removed before this start. With the old file the
  // three pids of the first run would satisfy the wait at once.
  pids = wait_pids(pid_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  ::kill(run.proc->pid(), SIGTERM);
  // SIGTERM has to lead to an orderly end with code 0, not to a death by the signal, which is
  // reported as -1.
  EXPECT_EQ(run.proc->wait_exit(20s), 0) << run.proc->stderr_text();
  EXPECT_TRUE(wait_ended(pids, 5s)) << "a helper of the dev script outlived the program";
  for (pid_t p : pids) ::kill(p, SIGKILL);
}

// A stop signal while dev servers run and the interface keeps asking for their state ends the
// program cleanly (exit code 0). Its end stops the scripts; the servers' watches then find their
// scripts gone and report it, and the calls under way are answered, all on the run time's threads
// while the process ends: a program that ran its static destructors beside them died of a double
// free or an abort now and then.
TEST_F(DevServerEnds, AStopSignalWhileDevServersRunEndsTheProgramCleanly) {
  // The ids are taken once and used in each round, so the projects have to outlive a restart of
  // the program in the same home folder.
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    const fs::path app = run.home.path() / ("app" + std::to_string(i));
    write(app / "package.json", R"({"name":"chatty","private":true,"scripts":{"dev":"node server.js"}})");
    fs::create_directories(app / "node_modules");
    // A line every 20 ms keeps output coming in while the program ends, so the readers are busy at
    // that moment.
    write(app / "server.js", R"(
require("node:http").createServer((q, r) => r.end("up")).listen(Number(process.env.PORT), "127.0.0.1", () => {
  console.log("ready on http://localhost:" + process.env.PORT + "/");
  setInterval(() => console.log("tick " + Date.now()), 20);
});
)");
    ids.push_back(open_folder(app));
  }
  // Whether threads collide at the end is a matter of timing, so one clean round would prove
  // little. The first round uses the program SetUp has started, and the later ones start it again.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      run.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken, "PID_FILE=" + pid_file.string()}, true);
    }
    // The servers are started first and waited for afterwards, so that they come up side by side.
    for (const std::string& id : ids) EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
    for (const std::string& id : ids) {
      Json running = wait_state(id, {"running", "failed", "stopped"});
      // Cut short because the log of a chatty server would flood the message.
      ASSERT_EQ(running["status"]["state"], "running") << running.dump().substr(0, 2000);
    }
    // The interface's questions go on until the program has gone.
    std::atomic<bool> gone{false};
    std::vector<std::thread> askers;
    for (const std::string& id : ids) {
      // The id is copied because the loop variable changes under the thread. The rest is held by
      // reference, which is fine as the threads are joined before the round ends.
      askers.emplace_back([&, id] {
        const std::string body = json::compact(Json{{"id", id}});
        while (!gone) {
          try {
            (void)run.call("dev_server", body, {kTokenHeader}, 2s);
            (void)run.call("list_projects", "{}", {kTokenHeader}, 2s);
          } catch (const std::exception&) {
            std::this_thread::sleep_for(10ms);  // refused once the program has gone
          }
        }
      });
    }
    // Gives the askers time to have calls under way when the signal arrives.
    std::this_thread::sleep_for(200ms);
    ::kill(run.proc->pid(), SIGTERM);
    auto code = run.proc->wait_exit(20s);
    // Has to come before the joins, since the askers loop until they see it.
    gone = true;
    for (auto& t : askers) t.join();
    EXPECT_EQ(code, 0) << run.proc->stderr_text();
  }
}

// What a dev script left running ends with it: when the script ends on its own (before any stop),
// and when the program is killed outright, with no chance to stop anything itself.
TEST_F(DevServerEnds, WhatTheScriptLeftRunningEndsWhenItEndsOrTheProgramIsKilled) {
  const fs::path app = run.home.path() / "app";
  // With then_exit the script leaves by itself after starting its helpers, so no stop command is
  // involved.
  write_detaching_app(app, pid_file, true);
  const std::string id = open_folder(app);
  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  // Here "stopped" is the state hoped for, reached without a stop; "failed" is named to end the
  // wait early.
  Json ended = wait_state(id, {"stopped", "failed"});
  ASSERT_EQ(ended["status"]["state"], "stopped") << ended.dump();
  EXPECT_EQ(ended["status"]["logs"].back(), "Dev server exited (exit code: 0)") << ended.dump();
  std::vector<pid_t> pids = wait_pids(pid_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(wait_ended(pids, 5s)) << "a helper outlived the script that started it";
  for (pid_t p : pids) ::kill(p, SIGKILL);  // whatever stayed on the old code

  fs::remove(pid_file);
  // Rewrites package.json without THEN_EXIT, so this time the server stays up until the program is
  // killed.
  write_detaching_app(app, pid_file);
  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  Json running = wait_state(id, {"running", "failed", "stopped"});
  ASSERT_EQ(running["status"]["state"], "running") << running.dump();
  pids = wait_pids(pid_file, 3);
  ASSERT_EQ(pids.size(), 3u);
  ::kill(run.proc->pid(), SIGKILL);
  // SIGKILL can't be caught, so the program has no exit code to give and -1 is reported. Its own
  // shutdown steps can't have run, which means the helpers have to be ended in some other way.
  EXPECT_EQ(run.proc->wait_exit(20s), -1);
  EXPECT_TRUE(wait_ended(pids, 5s)) << "a helper of the dev script outlived the killed program";
  for (pid_t p : pids) ::kill(p, SIGKILL);
}

// A dev server's output that isn't UTF-8 is shown with its bad bytes replaced, and the reading
// goes on: the server, writing far more than a pipe holds after it, still gets to name its address.
TEST_F(DevServerEnds, OutputThatIsNotUtf8IsShownAndKeepsBeingRead) {
  const fs::path app = run.home.path() / "app";
  write(app / "package.json", R"({"name":"bytes","private":true,"scripts":{"dev":"node server.js"}})");
  fs::create_directories(app / "node_modules");
  // The literal is raw, so "\xff" is read by JavaScript, and latin1 turns it into that single
  // byte. The filler comes to about 338,000 bytes, far above the 64 KiB a Linux pipe holds by
  // default: if reading stopped at the bad byte, the server would have nowhere to put its output.
  write(app / "server.js", R"(
process.stdout.write(Buffer.from("early \xff byte\n", "latin1"));
for (let i = 0; i < 3000; i++) process.stdout.write("filler " + i + " " + "x".repeat(100) + "\n");
require("node:http").createServer((q, r) => r.end("up")).listen(Number(process.env.PORT), "127.0.0.1", () => {
  console.log("ready on http://localhost:" + process.env.PORT + "/");
  process.stdout.write(Buffer.from("late \xfe byte\n", "latin1"));
});
)");
  const std::string id = open_folder(app);
  EXPECT_TRUE(call("dev_server_start", Json{{"id", id}}).is_null());
  Json answer;
  const auto until = std::chrono::steady_clock::now() + 60s;
  bool late = false;
  while (!late && std::chrono::steady_clock::now() < until) {
    answer = call("dev_server", Json{{"id", id}});
    // EF BF BD is the replacement character. This line is written after the address, so seeing it
    // proves that reading went on past the first bad byte and the filler.
    for (const Json& line : answer["status"]["logs"]) late = late || line == "late \xEF\xBF\xBD byte";
    // Once the server has ended, the awaited line can't come any more, so the wait is given up
    // early.
    if (answer["status"]["state"] == "failed" || answer["status"]["state"] == "stopped") break;
    if (!late) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(late) << answer.dump().substr(0, 2000);
  EXPECT_EQ(answer["status"]["state"], "running");
  // More than 3000 lines were written and 300 are kept, the newest ones, as the late line is among
  // them. The early line has been pushed out by then, which is why the test looks for the late
  // one.
  EXPECT_EQ(answer["status"]["logs"].size(), 300u);
  EXPECT_TRUE(call("dev_server_stop", Json{{"id", id}}).is_null());
}

// A named pipe where package.json should be is no script, and reading it holds up nothing: the
// start answers at once, and the other projects' dev-server commands go on answering.
TEST_F(DevServerEnds, APipeNamedPackageJsonHoldsUpNoCommand) {
  const fs::path piped = run.home.path() / "piped";
  fs::create_directories(piped / "node_modules");
  // A plain open for reading would wait here for a writer that never comes, and a command doing so
  // would never answer.
  ASSERT_EQ(::mkfifo((piped / "package.json").c_str(), 0644), 0);
  const fs::path other = run.home.path() / "other";
  write(other / "package.json", R"({"scripts":{"dev":"node -e 0"}})");
  const std::string id = open_folder(piped);
  const std::string other_id = open_folder(other);

  struct Case {
    std::string command;
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {"dev_server_start", id, 400, "couldn't read package.json: it isn't a regular file"},
      {"dev_server", id, 200, R"({"detected":null,"hasDeps":true,"status":{"state":"stopped","url":null,"command":null,"logs":[]}})"},
      {"dev_server", other_id, 200, R"({"detected":"npm run dev","hasDeps":false,"status":{"state":"stopped","url":null,"command":null,"logs":[]}})"},
      {"dev_server_stop", other_id, 200, "null"},
  };
  // The cases run in this order on purpose: the start on the pipe comes first, so a reader stuck
  // on it would also show in the calls after it. Each call has ten seconds. For the piped folder
  // hasDeps is true because node_modules exists, although no script is detected.
  for (const auto& c : cases) {
    auto a = run.call(c.command, json::compact(Json{{"id", c.id}}), {kTokenHeader}, 10s);
    EXPECT_EQ(a.status, c.status) << c.command << " " << c.id;
    EXPECT_EQ(a.body, c.body) << c.command << " " << c.id;
  }
}

}  // namespace

// The pages are written in mixed order, so the listing can't come out right by the order of
// creation.
TEST_F(ServersProgram, PageListingsComeInPageOrderWithTheirTimes) {
  const fs::path site = run.home.path() / "pages";
  for (const char* page : {"sub/deep.html", "about.v3.html", "Zebra.html", "about.html",
                           "index.v2.html", "index.html", "about.v1.html", "node_modules/x.html"}) {
    write(site / page, "<p>page</p>");
  }
  // The first entry is the access time and the second the modification time. A fixed value in the
  // past makes the reported time exact and distinct from the pages just written.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (site / "Zebra.html").c_str(), times, 0), 0);
  const std::string id = open_folder(site);
  // Upper case sorts before lower case, so Zebra.html precedes about.html. Variants follow their
  // base by number, pages in folders come last, and node_modules is left out.
  EXPECT_EQ(json::compact(call("list_pages", Json{{"id", id}})),
            R"(["index.html","index.v2.html","Zebra.html","about.html","about.v1.html","about.v3.html","sub/deep.html"])");
  Json info = call("page_info", Json{{"id", id}});
  ASSERT_TRUE(info.is_array()) << info.dump();
  // Checked before the entries are read by position. The count is the seven listed pages, without
  // the one in node_modules.
  ASSERT_EQ(info.size(), 7u) << info.dump();
  // page_info follows the same order as list_pages, where Zebra.html is third.
  EXPECT_EQ(info[2].value("path", ""), "Zebra.html");
  EXPECT_EQ(info[2].value("modified", 0), 1700000000);
  // index.html was written during the test, so its time has to be later than the fixed one.
  EXPECT_GT(info[0].value("modified", 0), 1700000000);
  EXPECT_NE(call_error("list_pages", Json{{"id", "nobody"}}).find("unknown project nobody"),
            std::string::npos);
}
