// Export: the PDF of a 10-slide deck next to a plain Page.printToPDF of the same deck (a fresh
// browser each, as export makes it); the video encoder's frames per second at 1280×720 next to the
// ffmpeg command line encoding the same PNG frames with libx264 at the same bit rate; and the peak
// memory of this process during a 10 s and a 60 s video export (frames stream through the
// four-frame channel, so the second should cost no more than the first), with the export's frames
// per second next to the browser's own floor: drawing and capturing as many frames of the same
// page, in motion, under frame control, without seeking or encoding. Each figure is the median
// of three rounds (MORVANE_BENCH_ROUNDS changes it), printed with its peer and the ratio, ours
// over the peer's, and the machine's load when the run began. MORVANE_BENCH_ONLY=pdf, encode or
// video runs only that part.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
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

std::string video_page(int seconds, const std::string& size = "1280x720") {
  return "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
         "<meta name=\"morvane:duration\" content=\"" + std::to_string(seconds) + "\">"
         "<meta name=\"morvane:size\" content=\"" + size + "\"><style>body{margin:0;background:#111}"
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
    static const std::string v4k = video_page(1, "3840x2160");
    router.add("GET", "/deck.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", deck);
    });
    router.add("GET", "/v10.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", v10);
    });
    router.add("GET", "/v60.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", v60);
    });
    router.add("GET", "/v4k.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", v4k);
    });
    server->serve(std::move(router));
    base = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
  }
};
Fixture& fixture() {
  static Fixture f;
  return f;
}


using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool wanted(const char* part) {
  const char* only = std::getenv("MORVANE_BENCH_ONLY");
  return only == nullptr || *only == 0 || std::string(only) == part;
}

int rounds() {
  const char* r = std::getenv("MORVANE_BENCH_ROUNDS");
  const int n = r ? std::atoi(r) : 3;
  return n > 0 ? n : 3;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The resident set's high-water mark of this process (VmHWM), in MiB.
double peak_resident_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The proportional set size (Pss, shared pages split among the processes that share them) of
// this process and of every process below it (an export's browser and its helpers), in MiB:
// this process's own and its descendants' apart.
struct TreePss {
  double own = 0;
  double below = 0;
};
TreePss tree_pss_mib() {
  std::unordered_map<long, long> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    parent[std::atol(name.c_str())] = ppid;
  }
  const long self = ::getpid();
  TreePss pss;
  for (const auto& [pid, ppid] : parent) {
    long up = pid;
    while (up != self && up > 1 && parent.count(up)) up = parent[up];
    if (up != self) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) != 0) continue;
      (pid == self ? pss.own : pss.below) += std::strtod(line.c_str() + 4, nullptr) / 1024.0;
    }
  }
  return pss;
}

// The highest Pss while `work` runs, sampled every 20 ms on a thread of its own: of this process
// and its descendants together, and of the descendants alone (the browser and its helpers).
struct PeakPss {
  double tree = 0;
  double below = 0;
};
PeakPss peak_tree_pss_mib(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  PeakPss peak;
  std::thread sampler([&] {
    while (!done.load()) {
      const TreePss now = tree_pss_mib();
      peak.tree = std::max(peak.tree, now.own + now.below);
      peak.below = std::max(peak.below, now.below);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  try {
    work();
  } catch (...) {
    done = true;
    sampler.join();
    throw;
  }
  done = true;
  sampler.join();
  return peak;
}

// Starts the high-water mark again from the current resident set (Linux's clear_refs value 5),
// so each export's peak is its own.
bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

asio::awaitable<void> plain_print(std::string url) {
  auto session = co_await render::launch_renderer();
  co_await render::open_page(session, url, 1440, 900, 1.0);
  Json params = {{"printBackground", true}, {"preferCSSPageSize", true}};
  std::string pdf = co_await render::print_to_pdf(session, params);
  if (pdf.rfind("%PDF-", 0) != 0) throw std::runtime_error("the plain print gave no PDF");
  co_await render::close_browser_in_pool(session);
}

// The floor of a video export: the same headless browser, under frame control, drawing and
// capturing `frames` frames of the same page at its video size as PNGs (as the export captures them),
// without seeking the page and without encoding. The page's animations play by the clock here, so
// they are made to repeat: a floor that outlasts the animation's own length would otherwise draw
// a still page for the rest of its frames, which costs the browser less to draw than a
// moving one, and the export's frames all move. Gives how many frames were the same as the one
// before (a floor in motion has none, or nearly).
asio::awaitable<int> capture_only(std::string url, int frames, std::uint32_t width, std::uint32_t height) {
  auto session = co_await render::launch_renderer_with_frame_control();
  co_await render::open_page(session, url, width, height, 1.0);
  co_await render::evaluate(session,
                            "(() => { for (const a of document.getAnimations()) "
                            "a.effect.updateTiming({ iterations: Infinity }); return true; })()");
  Json layout = {{"noDisplayUpdates", true}};
  co_await render::cdp_call(session, "HeadlessExperimental.beginFrame", layout);
  std::string previous;
  int still = 0;
  for (int i = 0; i < frames; ++i) {
    Json params = {{"screenshot", {{"format", "png"}, {"optimizeForSpeed", true}}}};
    Json result = co_await render::cdp_call(session, "HeadlessExperimental.beginFrame", params);
    const Json* data = json::member(result, "screenshotData");
    if (data == nullptr || !data->is_string()) throw std::runtime_error("the browser drew no frame");
    std::string png = text::base64_decode(data->get<std::string>());
    if (png.empty()) throw std::runtime_error("an empty frame");
    if (png == previous) ++still;
    previous = std::move(png);
  }
  co_await render::close_browser_in_pool(session);
  co_return still;
}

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
constexpr int kFrames = 150;

void print_row(const char* what, double ours, const char* peer_name, double peer, const char* unit) {
  std::printf("%-44s %10.1f %-4s  %-34s %10.1f %-4s  ratio %.2f\n", what, ours, unit, peer_name, peer, unit,
              peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  auto& f = fixture();
  const int n = rounds();
  std::printf("export benchmark: median of %d rounds; load average at the start %s\n", n,
              load_average().c_str());

  // The deck's PDF: export_pdf against the plain print, alternating so load drifts hit both.
  std::vector<double> ours, peer;
  for (int i = 0; i < n && wanted("pdf"); ++i) {
    ours.push_back(seconds_of([&] {
      core::block_on(exporting::export_pdf(f.base + "deck.html", f.out.path() / "deck.pdf"));
    }) * 1000);
    peer.push_back(seconds_of([&] { core::block_on(plain_print(f.base + "deck.html")); }) * 1000);
  }
  if (wanted("pdf")) {
    print_row("PDF of a 10-slide deck (export_pdf)", median(ours), "plain Page.printToPDF", median(peer), "ms");
  }

  // Encoding 150 frames at 1280×720: our writer against the ffmpeg command line with libx264.
  std::vector<std::string> frames;
  for (int i = 1; i <= kFrames && wanted("encode"); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.png", i);
    frames.push_back(files::read_whole_file(frames_dir() / name));
  }
  const std::string pattern = (frames_dir() / "f%03d.png").string();
  const std::string rate = std::to_string(exporting::video_bit_rate(1280, 720));
  ours.clear();
  peer.clear();
  for (int i = 0; i < n && wanted("encode"); ++i) {
    ours.push_back(kFrames / seconds_of([&] {
      exporting::VideoWriter writer(f.out.path() / "ours.mp4", 1280, 720);
      for (const auto& frame : frames) writer.write_png(frame);
      writer.finish();
    }));
    peer.push_back(kFrames / seconds_of([&] {
      auto r = test::run_program({"ffmpeg", "-v", "error", "-y", "-threads", "0", "-framerate", "30", "-i",
                                  pattern, "-c:v", "libx264", "-preset", "veryfast", "-b:v", rate, "-pix_fmt",
                                  "yuv420p", (f.out.path() / "peer.mp4").string()},
                                 {}, {}, std::chrono::minutes(5));
      if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    }));
  }
  if (wanted("encode")) {
    print_row("Encoding 1280x720 PNG frames (VideoWriter)", median(ours), "ffmpeg CLI, libx264 veryfast",
              median(peer), "fps");
  }

  // Each video export, round by round, with its floor right after it (the browser drawing and
  // capturing as many frames of the same page without seeking or encoding), so that a change of
  // the machine's load between rounds shows in both: the ratio of each round, then the lowest and
  // the median. Peak memory: this process's own high-water mark (VmHWM: the encoder, since the
  // browser is a process of its own), the highest Pss of its browser (and helpers) alone, and of
  // both together; the floor's browser peak is one browser at that size, for comparison.
  if (!reset_peak_resident()) std::printf("(clear_refs not writable: peaks are the process's own so far)\n");
  struct Video {
    std::string page;
    int seconds;
    std::uint32_t width, height;
  };
  const std::vector<Video> videos = {{"v10.html", 10, 1280, 720}, {"v60.html", 60, 1280, 720}, {"v4k.html", 1, 3840, 2160}};
  for (const auto& [page, secs, width, height] : videos) {
    if (!wanted("video")) break;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<double> peaks, browser_peaks, tree_peaks, rates, floors, floor_browsers, ratios;
    int still = 0;
    for (int i = 0; i < n; ++i) {
      reset_peak_resident();
      double took = 0;
      const PeakPss pss = peak_tree_pss_mib([&] {
        took = seconds_of([&] {
          core::block_on(exporting::export_video_frames(f.base + page, f.out.path() / "v.mp4"));
        });
      });
      tree_peaks.push_back(pss.tree);
      browser_peaks.push_back(pss.below);
      peaks.push_back(peak_resident_mib());
      rates.push_back(secs * 30 / took);
      double floor_took = 0;
      floor_browsers.push_back(peak_tree_pss_mib([&] {
        floor_took = seconds_of([&] {
          still += core::block_on(capture_only(f.base + page, secs * 30, width, height));
        });
      }).below);
      floors.push_back(secs * 30 / floor_took);
      ratios.push_back(rates.back() / floors.back());
      std::printf("  round %d, %2d s at %s: export %.1f fps, floor %.1f fps, ratio %.2f; load %s\n", i + 1, secs,
                  size.c_str(), rates.back(), floors.back(), ratios.back(), load_average().c_str());
    }
    std::printf("Video export of %2d s at %s: peak resident %.1f MiB (VmHWM), its browser %.1f MiB, both %.1f MiB "
                "(Pss); one browser capturing alone %.1f MiB (Pss)\n",
                secs, size.c_str(), median(peaks), median(browser_peaks), median(tree_peaks),
                median(floor_browsers));
    std::printf("  floor frames the same as the one before: %d of %d; ratio lowest %.2f, median %.2f\n", still,
                n * secs * 30, *std::min_element(ratios.begin(), ratios.end()), median(ratios));
    const std::string what = "Video export of " + std::to_string(secs) + " s at " + size;
    print_row(what.c_str(), median(rates), "capture only (frame control)", median(floors), "fps");
  }
  return 0;
}
