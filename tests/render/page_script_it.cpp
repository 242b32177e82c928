// The page jobs' helpers on the real headless browser: a failing script as data, scripts that run
// before every new document, the page's size, and the console messages, uncaught exceptions and
// failed requests the page causes.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "render/page_script.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;

namespace {

// The inline head script runs while the page is being parsed and copies window.__early into the
// title. The title therefore reads 'late' unless an injected script had already set that variable.
const char* kEarly =
    "<!doctype html><html><head><script>document.title = typeof window.__early === 'undefined'"
    " ? 'late' : window.__early;</script></head><body></body></html>";
// The zero margin matters: a browser's default body margin would add to the 900 by 2600 box and
// spoil the exact sizes expected below.
const char* kTall =
    "<!doctype html><html><head><style>body{margin:0}</style></head>"
    "<body><div style='width:900px;height:2600px'></div></body></html>";
// No route serves /missing.png, so it ends in a 404. The exception is thrown from a timer, so it
// is uncaught and comes after both console calls.
const char* kNoisy =
    "<!doctype html><html><head></head><body><p>noisy</p>"
    "<img src='/missing.png' alt=''>"
    "<img src='http://127.0.0.1:1/refused.png' alt=''>"
    "<script>console.error('noisy page', 3); console.log('hello');"
    "setTimeout(() => { throw new RangeError('late failure'); }, 0);</script></body></html>";

class PageScriptEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    core::start_runtime(4);
    cache = &test::lasting_temp_dir("morvane-render-cache-");  // gtest never deletes its environments
    ::setenv("XDG_CACHE_HOME", cache->path().c_str(), 1);
    server = net::HttpServer::bind(0);
    net::Router router;
    // The handler keeps only the pointer, which is enough because the page constants are string
    // literals that live as long as the program.
    auto page = [](const char* html) {
      return [html](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::with_body(200, "text/html; charset=utf-8", html);
      };
    };
    router.add("GET", "/early.html", page(kEarly));
    router.add("GET", "/tall.html", page(kTall));
    router.add("GET", "/noisy.html", page(kNoisy));
    server->serve(std::move(router));
  }
  files::TempDir* cache = nullptr;
  std::shared_ptr<net::HttpServer> server;
};
// Registration happens during static initialisation, and gtest owns the object from then on. The
// server member stays null until SetUp runs, before the first test.
PageScriptEnv* page_script_env = static_cast<PageScriptEnv*>(::testing::AddGlobalTestEnvironment(new PageScriptEnv));

std::string script_page_url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(page_script_env->server->port()) + "/" + name;
}

// Blocks until the coroutine ends and hands back its result. An exception thrown inside it comes
// out here, which the try block below relies on.
template <class T>
T run_script_task(asio::awaitable<T> task) {
  return core::block_on(std::move(task));
}

}  // namespace

TEST(PageScripts, AFailingScriptIsDataAndTheSessionGoesOn) {
  auto s = run_script_task(render::launch_renderer());
  run_script_task(render::open_page(s, "about:blank", 320, 200, 1));
  struct Case {
    std::string script;
    std::string value;  // compact JSON
    std::optional<std::string> error;
  };
  // A throw, a rejection and a throw after an await must all come back as data. The last row gives
  // null without an error, so a null value alone doesn't mean failure.
  const std::vector<Case> cases = {
      {"(() => { throw new TypeError('broken checker'); })()", "null", "TypeError: broken checker"},
      {"Promise.reject(new Error('no'))", "null", "Error: no"},
      {"(async () => { await 0; null.x; })()", "null",
       "TypeError: Cannot read properties of null (reading 'x')"},
      {"Promise.resolve({issues: [], stats: {total: 0}})", R"({"issues":[],"stats":{"total":0}})",
       std::nullopt},
      {"undefined", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = run_script_task(render::evaluate_outcome(s, c.script));
    EXPECT_EQ(json::compact(out.value), c.value) << c.script;
    EXPECT_EQ(out.error, c.error) << c.script;
  }
  try {
    // A timeout is thrown as an Error, not returned in the outcome. The 300 ms limit appears as 1
    // s in the message.
    run_script_task(render::evaluate_outcome(s, "new Promise(() => {})", std::chrono::milliseconds(300)));
    ADD_FAILURE() << "an unsettled promise must still time out";
  } catch (const Error& e) {
    EXPECT_EQ(error_text(e), "Runtime.evaluate: Chrome didn't answer within 1 s");
  }
  EXPECT_EQ(run_script_task(render::evaluate(s, "6*7")), Json(42));
}

TEST(PageScripts, NewDocumentScriptsRunFirstOnEveryPageAndSizesAreMeasured) {
  auto s = run_script_task(render::launch_renderer());
  std::string id = run_script_task(render::add_script_on_new_document(s, "window.__early = 'early';"));
  EXPECT_FALSE(id.empty());
  // The order of registration shows in the title. Run in reverse, this script would make
  // "undefined+second" and the first would then overwrite it, leaving "early".
  run_script_task(render::add_script_on_new_document(s, "window.__early += '+second';"));
  for (int i = 0; i < 2; ++i) {
    run_script_task(render::open_page(s, script_page_url("early.html"), 320, 200, 1));
    EXPECT_EQ(run_script_task(render::evaluate(s, "document.title")), Json("early+second"));
  }

  // The viewport is smaller than the page in both directions, so 900 and 2600 can only come from
  // the content.
  run_script_task(render::open_page(s, script_page_url("tall.html"), 400, 300, 1));
  auto whole = run_script_task(render::measure_page(s));
  EXPECT_EQ(whole.width, 900);
  EXPECT_EQ(whole.height, 2600);
  EXPECT_FALSE(whole.cut);
  auto capped = run_script_task(render::measure_page(s, 1000.0));
  EXPECT_EQ(capped.height, 1000);
  EXPECT_TRUE(capped.cut);
}

TEST(PageScripts, ConsoleErrorsExceptionsAndFailedRequestsArriveAsPageEvents) {
  auto s = run_script_task(render::launch_renderer());
  // Watching starts before the page is opened, so that events raised during loading are collected
  // too.
  run_script_task(render::watch_page_events(s));
  run_script_task(render::open_page(s, script_page_url("noisy.html"), 320, 200, 1));
  run_script_task(render::read_events_for(s, std::chrono::milliseconds(300)));
  auto events = render::take_page_events(s);
  using K = render::PageEvent::Kind;
  // Looks for text anywhere in the message but url_end only at the end of the address; an empty
  // url_end matches any address. The size check comes first because the unsigned subtraction would
  // wrap on a shorter address.
  auto has = [&](K kind, const std::string& text, const std::string& url_end) {
    for (const auto& e : events) {
      if (e.kind != kind || e.text.find(text) == std::string::npos) continue;
      if (e.url.size() >= url_end.size() &&
          e.url.compare(e.url.size() - url_end.size(), url_end.size(), url_end) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has(K::console, "noisy page 3", ""));
  EXPECT_TRUE(has(K::console, "hello", ""));
  EXPECT_TRUE(has(K::exception, "RangeError: late failure", ""));
  EXPECT_TRUE(has(K::network, "HTTP 404", "/missing.png"));
  // Port 1 is one the browser refuses to reach at all.
  EXPECT_TRUE(has(K::network, "net::ERR_UNSAFE_PORT", "/refused.png"));
  // Taking the events also empties the session's list, so a second take finds nothing.
  EXPECT_TRUE(render::take_page_events(s).empty());
}
