// The page tools through the real `morvane --mcp` and the real headless browser, on a fixture
// page served by the server's own page server:
//   - the first screenshot of a server (browser start, error collector, page load, capture);
//   - a warm full-page screenshot at 1440 px (the kept browser: navigation, load, capture);
//   - a warm `inspect` measuring the page;
// and, as the peer in the same run, the same warm capture driven in-process on a rendering
// session (no tool server, no JSON-RPC, no base64 round trip to the agent).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "mcp/mcp_process.hpp"
#include "mcp/page_server.hpp"
#include "render/rendering_session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; font: 16px/1.5 sans-serif; background: #f6f3ee; color: #222; }
header { height: 320px; background: linear-gradient(135deg, #1d3557, #457b9d); color: white; padding: 48px; }
.cards { display: grid; grid-template-columns: repeat(3, 1fr); gap: 24px; padding: 48px; }
.card { height: 240px; border-radius: 16px; background: white; box-shadow: 0 4px 16px #0002; padding: 24px; }
</style></head><body><header><h1>Fixture</h1><p>A page of a typical size.</p></header>
<div class="cards"><div class="card">One</div><div class="card">Two</div><div class="card">Three</div>
<div class="card">Four</div><div class="card">Five</div><div class="card">Six</div></div></body></html>)";

std::unique_ptr<morvane::files::TempDir> g_project;
std::unique_ptr<morvane::files::TempDir> g_tmp;

const fs::path& project() {
  if (!g_project) {
    g_project = std::make_unique<morvane::files::TempDir>("morvane-bench-tools-");
    std::ofstream(g_project->path() / "index.html") << kPage;
    g_tmp = std::make_unique<morvane::files::TempDir>("morvane-bench-tmp-");
  }
  return g_project->path();
}

class Server {
 public:
  Server()
      : process_({.args = {"--dir", project().string()},
                  .env = {"TMPDIR=" + g_tmp->path().string()}}) {
    process_.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    process_.read_line();
  }
  ~Server() {
    process_.close_stdin();
    process_.wait();
  }
  // One tool call; false when it didn't succeed.
  bool call(const std::string& tool, const std::string& arguments) {
    process_.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                  R"(,"method":"tools/call","params":{"name":")" + tool +
                  R"(","arguments":)" + arguments + "}}");
    auto line = process_.read_line(std::chrono::seconds(120));
    return line && line->find(R"("isError")") == std::string::npos;
  }

 private:
  morvane::test::McpProcess process_;
  int id_ = 0;
};

void BM_FirstScreenshotOfAServer(benchmark::State& state) {
  for (auto _ : state) {
    Server server;
    auto start = Clock::now();
    bool ok = server.call("screenshot", "{}");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) {
      state.SkipWithError("screenshot failed");
      return;
    }
  }
}
BENCHMARK(BM_FirstScreenshotOfAServer)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

void warm(benchmark::State& state, const std::string& tool, const std::string& arguments) {
  Server server;
  if (!server.call(tool, arguments)) {
    state.SkipWithError("the first call failed");
    return;
  }
  for (auto _ : state) {
    if (!server.call(tool, arguments)) {
      state.SkipWithError("a call failed");
      return;
    }
  }
}

void BM_WarmScreenshot(benchmark::State& state) { warm(state, "screenshot", "{}"); }
BENCHMARK(BM_WarmScreenshot)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_WarmInspect(benchmark::State& state) {
  warm(state, "inspect",
       R"js({"script":"return [...document.querySelectorAll('.card')].map(e => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height, getComputedStyle(e).borderRadius]; })"})js");
}
BENCHMARK(BM_WarmInspect)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The peer: the same page load and full-page capture on a rendering session in this process.
void BM_PeerSessionScreenshot(benchmark::State& state) {
  namespace render = morvane::render;
  morvane::core::start_runtime(2);
  const fs::path& dir = project();
  ::setenv("TMPDIR", g_tmp->path().c_str(), 1);
  const std::string url = morvane::mcp::start_page_server(dir) + "index.html?raw=1";
  auto session = morvane::core::block_on(render::launch_renderer());
  auto shot = [&]() -> boost::asio::awaitable<void> {
    auto open = render::open_page(session, url, 1440, 900, 1.0);
    co_await std::move(open);
    auto clip_call = render::full_page_clip(session);
    morvane::Json clip = co_await std::move(clip_call);
    morvane::Json params = morvane::Json::object();
    params["format"] = "jpeg";
    params["quality"] = 82;
    params["captureBeyondViewport"] = true;
    params["clip"] = clip;
    auto capture = render::capture_screenshot(session, std::move(params));
    std::string jpeg = co_await std::move(capture);
    benchmark::DoNotOptimize(jpeg);
  };
  morvane::core::block_on(shot());
  for (auto _ : state) morvane::core::block_on(shot());
  render::close_browser(session);
}
BENCHMARK(BM_PeerSessionScreenshot)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
