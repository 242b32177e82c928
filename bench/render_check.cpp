// The design check on a 3,000-element design page in the headless shell: the checker's own time
// inside the page (performance.now() around the checker and the detector, the built-in writing
// rules of every language in its options), and the whole check as a caller sees it (the
// expression sent, evaluated and its result read back over DevTools).
#include <benchmark/benchmark.h>

#include <sstream>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "net/http_server.hpp"
#include "render/design_check.hpp"
#include "render/rendering_session.hpp"
#include "systems/voices.hpp"

namespace {

namespace asio = boost::asio;
using namespace morvane;

// 3,000 elements under the body: a header, 120 cards of a heading, two paragraphs, a list of three
// items with links, a button and a figure; some text too faint, one overflowing strip.
std::string fixture_page() {
  std::ostringstream html;
  html << "<!doctype html><html lang=en><head><meta charset=utf-8><style>"
          "body{margin:0;font:16px/1.5 Georgia,serif;color:#222;background:#fafafa}"
          "header{height:360px;background:linear-gradient(135deg,#4060ff,#ff6080);color:#fff}"
          ".grid{display:grid;grid-template-columns:repeat(4,1fr);gap:24px;padding:48px}"
          ".card{background:#fff;border-radius:14px;box-shadow:0 8px 24px rgba(0,0,0,.12);padding:20px}"
          ".faint{color:#aaa}</style></head><body><header><h1>Quarterly review</h1>"
          "<p>Every region, every channel, in one place.</p></header><main class=grid>";
  int elements = 4;  // header, h1, p, main
  int i = 0;
  while (elements + 24 <= 3000) {
    ++i;
    html << "<article class=card><h2>Section " << i << "</h2><p>Revenue grew across every region, led "
            "by the new subscription tiers and a stronger second half.</p><p class=faint>Figures "
            "before tax, rounded to the nearest thousand.</p><ul><li><a href=#a" << i << ">North "
            "<span>up</span></a></li><li><a href=#b" << i << ">South <span>flat</span></a></li><li>"
            "<a href=#c" << i << ">East <span>down</span></a></li></ul><button>Details</button>"
            "<figure><div style='height:40px;background:#e8e8f0'></div><figcaption>Chart "
         << i << " <em>of</em> <strong>120</strong></figcaption></figure><footer><small>Q3</small> "
            "<small>2026</small> <b>final</b></footer></article>";
    elements += 24;
  }
  html << "</main><div style='width:1600px;height:2px'></div></body></html>";
  return html.str();
}

struct Fixture {
  std::shared_ptr<net::HttpServer> server;
  std::string url;
  Fixture() {
    core::start_runtime(0);
    server = net::HttpServer::bind(0);
    net::Router router;
    static const std::string page = fixture_page();
    router.add("GET", "/page.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", page);
    });
    server->serve(std::move(router));
    url = "http://127.0.0.1:" + std::to_string(server->port()) + "/page.html";
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

Json options() {
  Json o = Json::object();
  o["designSystem"] = nullptr;
  o["writing"] = systems::writing_rules();
  return o;
}

void BM_CheckerInsideThePage(benchmark::State& state) {
  auto& f = fixture();
  auto session = core::block_on(render::launch_renderer());
  core::block_on(render::open_page(session, f.url, 1440, 900, 1));
  const std::string expression =
      "(async () => { const t0 = performance.now(); const r = await (" +
      std::string(*resources::find("check/check.js")) + ")(" + json::compact(options()) + ", " +
      std::string(*resources::find("check/generic.js")) +
      "); return {ms: performance.now() - t0, total: r.stats.total, elements: "
      "document.body.querySelectorAll('*').length}; })()";
  Json last;
  for (auto _ : state) {
    last = core::block_on(render::evaluate(session, expression));
    state.SetIterationTime(last["ms"].get<double>() / 1000.0);
  }
  state.counters["elements"] = last["elements"].get<double>();
  state.counters["issues"] = last["total"].get<double>();
  render::close_browser(session);
}
BENCHMARK(BM_CheckerInsideThePage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_WholeCheckOverDevTools(benchmark::State& state) {
  auto& f = fixture();
  auto session = core::block_on(render::launch_renderer());
  core::block_on(render::open_page(session, f.url, 1440, 900, 1));
  const Json opts = options();
  for (auto _ : state) benchmark::DoNotOptimize(core::block_on(render::run_design_check(session, opts)));
  render::close_browser(session);
}
BENCHMARK(BM_WholeCheckOverDevTools)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
