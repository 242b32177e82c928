// Export: the PDF of a 10-slide deck next to a plain Page.printToPDF of the same deck (a fresh
// browser each, as export makes it); the video encoder's frames per second at 1280×720 next to the
// ffmpeg command line encoding the same PNG frames with libx264 at the same bit rate; and the peak
// memory of this process across a 10 s and a 60 s video export (frames stream through the
// four-frame channel, so the second should cost no more than the first).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <sstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "export/export.hpp"
#include "export/video_encoder.hpp"
#include "net/http_server.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace morvane;

std::string deck_page() {
  std::ostringstream html;
  html << "<!doctype html><html><head><meta charset=utf-8><meta name=\"morvane:type\" content=\"deck\">"
          "<style>@page{size:1920px 1080px;margin:0}body{margin:0;font:32px/1.4 sans-serif}"
          ".slide{width:1920px;height:1080px;break-after:page;padding:120px;box-sizing:border-box;"
          "background:linear-gradient(160deg,#0d1b2a,#1b263b 60%,#415a77);color:#e0e1dd}"
          "h2{font-size:96px;margin:0 0 40px}</style></head><body>";
  for (int i = 1; i <= 10; ++i) {
    html << "<section class=slide><h2>Chapter " << i << "</h2><p>Retention rose for the third "
         << "quarter running, with the annual plan now the default for new teams.</p></section>";
  }
  html << "</body></html>";
  return html.str();
}

std::string video_page(int seconds) {
  return "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
         "<meta name=\"morvane:duration\" content=\"" + std::to_string(seconds) + "\">"
         "<meta name=\"morvane:size\" content=\"1280x720\"><style>body{margin:0;background:#111}"
         ".dot{position:absolute;top:300px;width:120px;height:120px;border-radius:50%;"
         "background:#f6bd60;animation:go " + std::to_string(seconds) + "s linear}"
         "@keyframes go{from{left:0}to{left:1160px}}</style></head><body><div class=dot></div>"
         "</body></html>";
}

struct Fixture {
  std::shared_ptr<net::HttpServer> server;
  std::string base;
  files::TempDir out{"morvane-bench-export-"};
  Fixture() {
    core::start_runtime(0);
    server = net::HttpServer::bind(0);
    net::Router router;
    static const std::string deck = deck_page();
    static const std::string v10 = video_page(10);
    static const std::string v60 = video_page(60);
    router.add("GET", "/deck.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", deck);
    });
    router.add("GET", "/v10.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", v10);
    });
    router.add("GET", "/v60.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", v60);
    });
    server->serve(std::move(router));
    base = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DeckPdfExport(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    core::block_on(exporting::export_pdf(f.base + "deck.html", f.out.path() / "deck.pdf"));
  }
}
BENCHMARK(BM_DeckPdfExport)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

asio::awaitable<void> plain_print(std::string url) {
  auto session = co_await render::launch_renderer();
  co_await render::open_page(session, url, 1440, 900, 1.0);
  Json params = {{"printBackground", true}, {"preferCSSPageSize", true}};
  std::string pdf = co_await render::print_to_pdf(session, params);
  benchmark::DoNotOptimize(pdf);
  co_await render::close_browser_in_pool(session);
}

void BM_PeerPlainPrintToPdf(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) core::block_on(plain_print(f.base + "deck.html"));
}
BENCHMARK(BM_PeerPlainPrintToPdf)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 150 PNG frames of 1280×720 made once by ffmpeg's test pattern (moving content, like a page).
const fs::path& frames_dir() {
  static const fs::path dir = [] {
    fs::path d = fixture().out.path() / "frames";
    fs::create_directories(d);
    test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30",
                       "-frames:v", "150", (d / "f%03d.png").string()},
                      {}, {}, std::chrono::minutes(5));
    return d;
  }();
  return dir;
}

void BM_EncodeFrames1280x720(benchmark::State& state) {
  std::vector<std::string> frames;
  for (int i = 1; i <= 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    frames.push_back(files::read_whole_file(frames_dir() / name));
  }
  for (auto _ : state) {
    exporting::VideoWriter writer(fixture().out.path() / "ours.mp4", 1280, 720);
    for (const auto& f : frames) writer.write_png(f);
    writer.finish();
  }
  state.counters["fps"] = benchmark::Counter(150.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeFrames1280x720)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PeerFfmpegCli1280x720(benchmark::State& state) {
  const std::string pattern = (frames_dir() / "f%03d.png").string();
  const std::string rate = std::to_string(exporting::video_bit_rate(1280, 720));
  for (auto _ : state) {
    test::run_program({"ffmpeg", "-v", "error", "-y", "-threads", "0", "-framerate", "30", "-i", pattern,
                       "-c:v", "libx264", "-preset", "veryfast", "-b:v", rate, "-pix_fmt", "yuv420p",
                       (fixture().out.path() / "peer.mp4").string()},
                      {}, {}, std::chrono::minutes(5));
  }
  state.counters["fps"] = benchmark::Counter(150.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeerFfmpegCli1280x720)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void video_memory(benchmark::State& state, const char* page) {
  for (auto _ : state) {
    core::block_on(exporting::export_video_frames(fixture().base + page, fixture().out.path() / "v.mp4"));
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
void BM_VideoExport10sPeakMemory(benchmark::State& state) { video_memory(state, "v10.html"); }
void BM_VideoExport60sPeakMemory(benchmark::State& state) { video_memory(state, "v60.html"); }
BENCHMARK(BM_VideoExport10sPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VideoExport60sPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
