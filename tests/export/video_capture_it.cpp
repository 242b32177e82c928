// The frames of a video export against the page's own screenshots: the export draws and captures
// each frame itself under frame control, and every frame of the file must be the page as a plain
// screenshot shows it after the same seek (the one-step capture may neither lag a frame behind
// nor run ahead), with composited animations, a morvaneSeek that waits for an animation frame
// before it draws, and a web font the page lays out only once it is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "export/export.hpp"
#include "net/http_server.hpp"
#include "render/rendering_session.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 15;  // half a second

// A bar moved by a composited transform (20 px a frame), a canvas bar that morvaneSeek draws at
// the frame's time only after an animation frame, and a word in a font loaded from the server.
const std::string kPage = R"(<!doctype html><html><head><meta charset=utf-8>
<meta name="morvane:type" content="video"><meta name="morvane:duration" content="0.5">
<meta name="morvane:size" content="320x180">
<style>
@font-face { font-family: "Fixture"; src: url("/fixture.ttf"); }
html, body { margin: 0; background: #ffffff; }
#bar { position: absolute; left: 0; top: 0; width: 40px; height: 40px; background: #d01010;
       animation: go 0.5s linear forwards; }
@keyframes go { to { transform: translateX(300px); } }
canvas { position: absolute; left: 0; top: 90px; }
#word { position: absolute; left: 100px; top: 42px; margin: 0; font: 700 40px/44px "Fixture", monospace; color: #000000; }
</style></head><body><div id="bar"></div><p id="word">Wim</p><canvas id="c" width="320" height="90"></canvas>
<script>
const g = document.getElementById("c").getContext("2d");
window.morvaneSeek = async (t) => {
  await new Promise((r) => requestAnimationFrame(r));
  g.fillStyle = "#ffffff"; g.fillRect(0, 0, 320, 90);
  g.fillStyle = "#10a040"; g.fillRect(280 - t * 560, 0, 40, 90);
};
</script></body></html>)";

struct Server {
  std::shared_ptr<net::HttpServer> http;
  std::string base;
  Server() {
    core::start_runtime(4);
    http = net::HttpServer::bind(0);
    net::Router router;
    router.add("GET", "/clip.html", [](net::Request&) -> asio::awaitable<net::Response> {
      co_return net::Response::with_body(200, "text/html; charset=utf-8", kPage);
    });
    router.add("GET", "/fixture.ttf", [](net::Request&) -> asio::awaitable<net::Response> {
      static const std::string font =
          files::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf").value_or("");
      co_return net::Response::with_body(200, "font/ttf", font);
    });
    http->serve(std::move(router));
    base = "http://127.0.0.1:" + std::to_string(http->port()) + "/";
  }
};

// RGB bytes of an image or of every frame of a video, as ffmpeg decodes them.
std::string rgb_of(const fs::path& file) {
  auto r = test::run_program({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"},
                             {}, {}, std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The mean absolute difference per sample of two pictures of kWidth × kHeight.
double difference(std::string_view a, std::string_view b) {
  const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight * 3;
  if (a.size() != n || b.size() != n) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                    static_cast<int>(static_cast<unsigned char>(b[i])));
  }
  return sum / static_cast<double>(n);
}

// The same within the rectangle [x0, x1) × [y0, y1).
double difference_in(std::string_view a, std::string_view b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0 * 3; x < x1 * 3; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth * 3 + static_cast<std::size_t>(x);
      sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                      static_cast<int>(static_cast<unsigned char>(b[i])));
    }
  }
  return sum / static_cast<double>((x1 - x0) * (y1 - y0) * 3);
}

// The page's own screenshot of every frame: a plain browser, the seek script of each frame, then
// a PNG screenshot of the viewport.
asio::awaitable<std::vector<std::string>> reference_frames(std::string url, fs::path dir) {
  auto session = co_await render::launch_renderer();
  co_await render::open_page(session, url, kWidth, kHeight, 1.0);
  std::vector<std::string> frames;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    co_await render::evaluate(session, exporting::video_seek_script(i));
    Json clip = {{"x", 0}, {"y", 0}, {"width", kWidth}, {"height", kHeight}, {"scale", 1}};
    Json params = Json::object();
    params["format"] = "png";
    params["clip"] = clip;
    std::string png = co_await render::capture_screenshot(session, params);
    const fs::path file = dir / ("ref" + std::to_string(i) + ".png");
    files::write_file_atomic(file, png);
    frames.push_back(rgb_of(file));
  }
  co_await render::close_browser_in_pool(session);
  co_return frames;
}

TEST(VideoCapture, EveryFrameIsThePageAtItsTime) {
  Server server;
  files::TempDir out("morvane-video-capture-");
  const fs::path video = out.path() / "clip.mp4";
  core::block_on(exporting::export_video_frames(server.base + "clip.html", video));
  const std::string all = rgb_of(video);
  const std::size_t size = static_cast<std::size_t>(kWidth) * kHeight * 3;
  ASSERT_EQ(all.size(), size * kFrames);
  const auto reference = core::block_on(reference_frames(server.base + "clip.html", out.path()));
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kFrames));

  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    std::string_view frame(all.data() + size * i, size);
    const double own = difference(frame, reference[i]);
    // What the encoding changes is small; a neighbouring frame differs by its moved bars.
    EXPECT_LT(own, 2.5);
    // The word, in the loaded font (a fallback font would change most of its pixels).
    EXPECT_LT(difference_in(frame, reference[i], 96, 42, 220, 88), 4.0);
    if (i > 0) EXPECT_GT(difference(frame, reference[i - 1]), 4 * own + 4);
    if (i + 1 < kFrames) EXPECT_GT(difference(frame, reference[i + 1]), 4 * own + 4);
  }
}

}  // namespace
