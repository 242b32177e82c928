// Rendering sessions on the real headless browser (Debian's chromium-headless-shell) against pages
// served on the loopback interface: captures, scripts, PDF, and a teardown that leaves neither a
// process nor a profile folder behind, whichever way the job ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "render/install.hpp"
#include "render/launch.hpp"
#include "render/rendering_session.hpp"
#include "render/image_reader.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const char* kRed =
    "<!doctype html><html><head><style>html,body{margin:0;background:#ff0000}</style></head>"
    "<body></body></html>";
// The green band takes the first 100 pixels and the empty block 1400 more, 1500 in all, with the
// blue background showing below the band.
const char* kTallPage =
    "<!doctype html><html><head><style>body{margin:0;background:#0000ff}"
    "#top{height:100px;background:#00ff00}</style></head>"
    "<body><div id=top></div><div style='height:1400px'></div></body></html>";

class SessionEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    core::start_runtime(4);
    // The cache variable is set here, before any test launches a browser, because gtest sets up
    // global environments ahead of the first test.
    cache = &test::lasting_temp_dir("morvane-render-cache-");  // gtest never deletes its environments
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    // Port 0 lets the system choose a free port, which session_page_url later asks the server for.
    server = net::HttpServer::bind(0);
    net::Router router;
    auto page = [](const char* html) {
      return [html](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::with_body(200, "text/html; charset=utf-8", html);
      };
    };
    router.add("GET", "/red.html", page(kRed));
    router.add("GET", "/tall.html", page(kTallPage));
    server->serve(std::move(router));
  }
  files::TempDir* cache = nullptr;
  std::shared_ptr<net::HttpServer> server;
};
SessionEnv* session_env = static_cast<SessionEnv*>(::testing::AddGlobalTestEnvironment(new SessionEnv));

std::string session_page_url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(session_env->server->port()) + "/" + name;
}

// Processes (not zombies) whose command line names the profile folder.
std::vector<int> processes_using(const fs::path& profile) {
  // Matches on the profile path instead of the pid, so helper processes of the browser that name
  // the folder are found as well as the main one.
  std::vector<int> out;
  const std::string needle = profile.string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only the numeric entries of /proc are processes. The cast is needed because isdigit is
    // undefined for negative char values.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // A process may exit between the listing and this read; a failed read then just skips it. The
    // arguments are separated by NUL bytes, which std::string searches like any other character.
    auto cmd = files::read_file(e.path() / "cmdline");
    if (!cmd || cmd->find(needle) == std::string::npos) continue;
    auto stat = files::read_file(e.path() / "stat");
    if (stat) {
      // The state letter follows the command name, which stands in parentheses and may itself
      // contain some. In "12 (a) b) Z 1" the last ')' is the right one, and two characters on
      // stands Z, a zombie.
      auto close = stat->rfind(')');
      if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') continue;
    }
    out.push_back(std::stoi(name));
  }
  return out;
}

// The profile must not be empty, because an empty search text would match every readable command
// line. Signal 0 only asks whether the pid exists; since the system may have given the number to
// another process, a live pid counts against the job only if a process still names the profile.
void expect_gone(const fs::path& profile, pid_t pid) {
  ASSERT_FALSE(profile.empty());
  EXPECT_FALSE(fs::exists(profile)) << profile;
  EXPECT_TRUE(processes_using(profile).empty()) << profile;
  EXPECT_TRUE(::kill(pid, 0) != 0 || processes_using(profile).empty());
}

// Runs one coroutine to its end from the test's thread and rethrows what it throws, so each step
// below finishes before the next begins.
template <class T>
T run_in_session(asio::awaitable<T> task) {
  return core::block_on(std::move(task));
}

}  // namespace

TEST(RenderingSession, OpensAPageAndCapturesItAtTheAskedSize) {
  auto s = run_in_session(render::launch_renderer());
  ASSERT_TRUE(s.live());
  EXPECT_EQ(s.next_id(), 1u);
  // Both values are copied now, since they are needed for expect_gone after the browser has been
  // closed.
  const fs::path profile = s.profile_dir();
  const pid_t pid = s.browser_pid();
  EXPECT_TRUE(fs::is_directory(profile));
  // Only the owner may read, write or enter the folder. The mask drops bits such as set-gid, which
  // the folder could inherit from its parent.
  EXPECT_EQ(fs::status(profile).permissions() & fs::perms::all, fs::perms::owner_all);

  run_in_session(render::open_page(s, session_page_url("red.html"), 320, 200, 1));
  EXPECT_EQ(run_in_session(render::evaluate(s, "1+1")), Json(2));
  // The promise is awaited and its object comes back by value as JSON, not as a handle to
  // something in the page.
  EXPECT_EQ(run_in_session(render::evaluate(s, "Promise.resolve({a: [1, 'x']})")), Json::parse(R"({"a":[1,"x"]})"));
  EXPECT_EQ(run_in_session(render::evaluate(s, "undefined")), Json(nullptr));
  EXPECT_EQ(run_in_session(render::evaluate(s, "location.href")), Json(session_page_url("red.html")));

  auto png = test::decode_png(run_in_session(render::capture_screenshot(s, Json{{"format", "png"}})));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 320u);
  EXPECT_EQ(png->height, 200u);
  // Pixels are packed as red, green, blue, alpha from the highest byte down, so opaque red is
  // 0xff0000ff. Checking the last pixel, 319,199, shows that the page fills the picture to its far
  // corner.
  EXPECT_EQ(png->pixel(0, 0), 0xff0000ffu);
  EXPECT_EQ(png->pixel(319, 199), 0xff0000ffu);

  std::string jpeg = run_in_session(render::capture_screenshot(s, Json{{"format", "jpeg"}, {"quality", 72}}));
  EXPECT_EQ(test::jpeg_size(jpeg), std::make_pair(320u, 200u));

  // At scale 1 and density 1 the clip's 50 by 40 page units become as many pixels.
  Json clip = {{"x", 10}, {"y", 20}, {"width", 50}, {"height", 40}, {"scale", 1}};
  auto clipped = test::decode_png(run_in_session(render::capture_screenshot(s, Json{{"format", "png"}, {"clip", clip}})));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width, 50u);
  EXPECT_EQ(clipped->height, 40u);

  // A second page on the same session, at twice the pixel density.
  run_in_session(render::open_page(s, session_page_url("tall.html"), 300, 200, 2));
  // At density 2 the 300 by 200 viewport gives 600 by 400 pixels. Pixel 10,10 is page point 5,5,
  // inside the green band; pixel 10,390 is page point 5,195, below it and so blue.
  auto hi = test::decode_png(run_in_session(render::capture_screenshot(s, Json{{"format", "png"}})));
  ASSERT_TRUE(hi);
  EXPECT_EQ(hi->width, 600u);
  EXPECT_EQ(hi->height, 400u);
  EXPECT_EQ(hi->pixel(10, 10), 0x00ff00ffu);
  EXPECT_EQ(hi->pixel(10, 390), 0x0000ffffu);

  // The whole page beyond the viewport.
  Json full = run_in_session(render::full_page_clip(s));
  // The clip is measured in page units, 100 + 1400 = 1500, whatever the density. The capture then
  // doubles it to 3000 pixels, and row 2990 lies at page height 1495, far outside the 200-unit
  // viewport.
  EXPECT_EQ(full["height"], Json(1500));
  auto whole = test::decode_png(run_in_session(render::capture_screenshot(
      s, Json{{"format", "png"}, {"clip", full}, {"captureBeyondViewport", true}})));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 600u);
  EXPECT_EQ(whole->height, 3000u);
  EXPECT_EQ(whole->pixel(10, 2990), 0x0000ffffu);

  std::string pdf = run_in_session(render::print_to_pdf(s, Json{{"printBackground", true}}));
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");

  // Closing by hand, while s is still in scope, lets the test check that live() turns false and
  // that the folder and processes are already gone when the call returns.
  render::close_browser(s);
  EXPECT_FALSE(s.live());
  expect_gone(profile, pid);
}

TEST(RenderingSession, ScriptErrorsAndUnsettledPromisesFailWithoutBreakingTheSession) {
  auto s = run_in_session(render::launch_renderer());
  try {
    run_in_session(render::evaluate(s, "(() => { throw new TypeError('broken checker'); })()"));
    ADD_FAILURE() << "a throwing script must fail";
  } catch (const Error& e) {
    // Here a script error is thrown with a prefix, where evaluate_outcome returns it as data.
    EXPECT_EQ(error_text(e), "the page script failed: TypeError: broken checker");
  }
  EXPECT_THROW(run_in_session(render::evaluate(s, "Promise.reject(new Error('no'))")), Error);
  try {
    run_in_session(render::evaluate(s, "new Promise(() => {})", std::chrono::milliseconds(300)));
    ADD_FAILURE() << "an unsettled promise must time out";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "Runtime.evaluate: Chrome didn't answer within 1 s");
  }
  // The promise above never settles, so its command was abandoned; this call must still get its
  // own answer.
  EXPECT_EQ(run_in_session(render::evaluate(s, "6*7")), Json(42));
  try {
    run_in_session(render::cdp_call(s, "Page.noSuchMethod", Json::object()));
    ADD_FAILURE();
  } catch (const Error& e) {
    // Chrome's refusal becomes an Error that starts with the method's name and quotes the
    // browser's message as a JSON string.
    EXPECT_EQ(error_text(e), "Page.noSuchMethod: \"'Page.noSuchMethod' wasn't found\"");
  }
}

TEST(RenderingSession, TwoSessionsAtOnceAreIndependent) {
  // The coroutine uses its lambda object while it runs, so the lambda is kept in a named variable
  // that outlives the blocking call below.
  auto both = [&]() -> asio::awaitable<std::pair<Json, Json>> {
    using namespace asio::experimental::awaitable_operators;
    // The && operator runs both launches at the same time and resumes when both are done, so the
    // two start-ups overlap instead of following each other.
    auto [a, b] = co_await (render::launch_renderer() && render::launch_renderer());
    EXPECT_NE(a.browser_pid(), b.browser_pid());
    EXPECT_NE(a.profile_dir(), b.profile_dir());
    EXPECT_EQ(a.next_id(), 1u);
    EXPECT_EQ(b.next_id(), 1u);
    // The mark is set in a only. Session b must not see it, and a must still have it after b has
    // been used.
    co_await render::evaluate(a, "window.mark = 'a'");
    Json from_b = co_await render::evaluate(b, "typeof window.mark");
    Json from_a = co_await render::evaluate(a, "window.mark");
    co_return std::make_pair(from_a, from_b);
  };
  auto [a, b] = run_in_session(both());
  EXPECT_EQ(a, Json("a"));
  EXPECT_EQ(b, Json("undefined"));
}

// Fifty jobs (open a page, run a script, take a PNG at the asked size), ending in turn normally,
// with an error after the page was used, and cancelled while a command waits; each leaves no
// browser process and no profile folder behind. They run in five blocks of ten, so that each
// block stays within a test's time limit on a busy machine.
class TeardownCycles : public ::testing::TestWithParam<int> {};

// None of the three endings calls close_browser, so the cleanup has to come from the session
// leaving scope, by a normal return or while an exception unwinds the coroutine.
TEST_P(TeardownCycles, EveryWayOutLeavesNothingBehind) {
  // Parameter 3, for instance, covers cycles 30 to 39. The remainder by 3 picks the ending: 30
  // ends normally, 31 with an error and 32 by cancellation.
  for (int cycle = GetParam() * 10; cycle < GetParam() * 10 + 10; ++cycle) {
    // These live outside the coroutine because the session is already destroyed when they are
    // checked.
    fs::path profile;
    pid_t pid = 0;
    auto job = [&]() -> asio::awaitable<void> {
      auto s = co_await render::launch_renderer();
      profile = s.profile_dir();
      pid = s.browser_pid();
      auto open = render::open_page(s, session_page_url("red.html"), 200, 120, 1);
      // An awaitable can be awaited only once and can't be copied, so a stored one has to be moved
      // into co_await.
      co_await std::move(open);
      EXPECT_EQ(co_await render::evaluate(s, "1+1"), Json(2));
      Json params = Json::object();
      params["format"] = "png";
      auto capture = render::capture_screenshot(s, std::move(params));
      auto png = test::decode_png(co_await std::move(capture));
      EXPECT_TRUE(png && png->width == 200u && png->height == 120u);
      if (cycle % 3 == 1) throw Error("the job failed");
      if (cycle % 3 == 2) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer t(co_await asio::this_coro::executor);
        t.expires_after(std::chrono::milliseconds(50));
        // The promise never settles, so the timer wins after 50 ms and the || operator cancels
        // evaluate while it waits for the browser's answer. The throw then leaves the job with
        // that command unanswered.
        co_await (render::evaluate(s, "new Promise(() => {})") || t.async_wait(asio::use_awaitable));
        throw Error("cancelled");
      }
    };
    try {
      // Errors are expected from two endings in three, so they are swallowed. A failed launch
      // would be swallowed too, but it leaves the profile empty, and expect_gone fails on that.
      run_in_session(job());
    } catch (const Error&) {
    }
    expect_gone(profile, pid);
    // Stops at the first cycle that fails, so that later ones don't bury its messages.
    if (HasFailure()) break;
  }
}
INSTANTIATE_TEST_SUITE_P(FiftyCycles, TeardownCycles, ::testing::Range(0, 5));

TEST(RenderingSession, ABrowserThatExitsAtOnceFailsTheLaunchAndLeavesNoFolder) {
  // An installed engine is preferred to the system's; this one records its profile folder and
  // exits with status 3.
  files::TempDir record("morvane-render-record-");
  const fs::path engine = render::renderer_dir() / "broken";
  fs::create_directories(engine);
  const fs::path exe = engine / "chrome-headless-shell";
  {
    // The inner block closes the file before it is run: buffered text would otherwise be missing,
    // and Linux can refuse to execute a file still open for writing. The script strips the
    // option's name from its argument and writes the bare folder path to the record.
    std::ofstream out(exe);
    out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) echo \"${a#--user-data-dir=}\" > '"
        << (record.path() / "profile").string() << "';; esac; done\nexit 3\n";
  }
  fs::permissions(exe, fs::perms::owner_all);
  // Without this the real browser might start instead, and the checks below would say nothing
  // about a failed launch.
  ASSERT_EQ(render::find_renderer(), exe);
  std::string message;
  try {
    run_in_session(render::launch_renderer());
  } catch (const Error& e) {
    message = error_text(e);
  }
  // The broken engine is removed before the remaining checks, so that one of them failing can't
  // leave it to be picked by later tests.
  fs::remove_all(engine);
  EXPECT_EQ(message, "Chrome didn't start: the browser exited (exit status: 3)");
  auto profile = files::read_file(record.path() / "profile");
  ASSERT_TRUE(profile);
  // The shell's echo ends the path with a newline, which must go before the path is looked up on
  // disk.
  std::string path = profile->substr(0, profile->find('\n'));
  EXPECT_NE(path.find("morvane-chrome-"), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
}

// A page's storage lives as long as its session, in memory: what a page stores reads back after a
// reload, and the profile folder holds no database of it, so that no session waits on the disk to
// sync one (on a busy disk each browser's some sixty syncs made an export seconds slower).
TEST(RenderingSession, APagesStorageOutlivesAReloadButNeverReachesTheDisk) {
  auto s = run_in_session(render::launch_renderer());
  const fs::path profile = s.profile_dir();
  run_in_session(render::open_page(s, session_page_url("red.html"), 320, 200, 1));
  // The max-age makes this a lasting cookie, the kind a browser would normally write to disk. The
  // script waits for the transaction to complete, not just for the put, so the value is committed
  // before the page is loaded again.
  const char* store =
      "(async () => { document.cookie = 'seen=yes; max-age=3600'; localStorage.setItem('k', 'v'); "
      "sessionStorage.setItem('s', 't'); const db = await new Promise((ok, no) => { "
      "const r = indexedDB.open('d', 1); r.onupgradeneeded = () => r.result.createObjectStore('o'); "
      "r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); }); await new Promise((ok, no) => { "
      "const t = db.transaction('o', 'readwrite'); t.objectStore('o').put('w', 'x'); t.oncomplete = ok; "
      "t.onerror = () => no(t.error); }); db.close(); return true; })()";
  EXPECT_EQ(run_in_session(render::evaluate(s, store)), Json(true));
  run_in_session(render::open_page(s, session_page_url("red.html"), 320, 200, 1));
  // Had the database been lost, open would create an empty one without the store 'o', and the
  // transaction would throw instead of returning a wrong value.
  const char* read =
      "(async () => { const db = await new Promise((ok, no) => { const r = indexedDB.open('d', 1); "
      "r.onsuccess = () => ok(r.result); r.onerror = () => no(r.error); }); const w = await new Promise((ok) => { "
      "const g = db.transaction('o').objectStore('o').get('x'); g.onsuccess = () => ok(g.result); "
      "g.onerror = () => ok(null); }); db.close(); return [document.cookie, localStorage.getItem('k'), "
      "sessionStorage.getItem('s'), w]; })()";
  EXPECT_EQ(run_in_session(render::evaluate(s, read)), Json::parse(R"(["seen=yes","v","t","w"])"));

  std::vector<std::string> stored;
  std::error_code ec;
  // The browser is still running and may delete files during the walk, so the forms that report an
  // error code are used and the walk ends at the first error. It has to come before close_browser,
  // which removes the folder.
  for (auto it = fs::recursive_directory_iterator(profile, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const char* db : {"Cookies", "Local Storage", "Session Storage", "IndexedDB", "DIPS"}) {
      if (name == db) stored.push_back(fs::relative(it->path(), profile).string());
    }
  }
  EXPECT_TRUE(stored.empty()) << testing::PrintToString(stored);
  render::close_browser(s);
}

// The vectors are compared whole, so an added, missing or moved argument fails. The third
// parameter decides whether --no-sandbox is present, and the start page stays last either way.
TEST(RenderingSession, CommandLineKeepsItsOrder) {
  auto argv = render::browser_arguments("/x/chrome-headless-shell", "/tmp/p", true);
  std::vector<std::string> expected = {
      "/x/chrome-headless-shell", "--headless=new", "--remote-debugging-port=0",
      "--user-data-dir=/tmp/p", "--no-first-run", "--no-default-browser-check",
      "--hide-scrollbars", "--force-color-profile=srgb", "--incognito", "--no-sandbox",
      "--disable-background-networking", "--disable-component-update",
      "--disable-dev-shm-usage", "--mute-audio", "--password-store=basic", "about:blank"};
  EXPECT_EQ(argv, expected);
  auto user = render::browser_arguments("/x/c", "/tmp/p", false);
  EXPECT_EQ(std::count(user.begin(), user.end(), "--no-sandbox"), 0);
  EXPECT_EQ(user.back(), "about:blank");
}
