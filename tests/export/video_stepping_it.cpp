// A page without morvaneSeek is stepped by a driver in the page (its seek runs between frames,
// so each frame costs one request); a page with morvaneSeek is sought by a request of its own
// before each frame. Both ways must give the same frames: each page of the table is exported as
// it is and again with a morvaneSeek that does nothing (which the seek awaits, so that export
// takes the two-step way), and ffmpeg's frame checksums of the two files must match frame by
// frame. The pages hold what a driver could get wrong: CSS animations and transitions, Web
// Animations, an animation started by another's animationend, a class added in the page's own
// animation frame callback, an animation frame loop that moves a step a
// frame and reads an animation's time, a scene the page starts in its first frame after the
// load, a look picked at random when the page loads, a page that defines morvaneSeek only after
// some frames. (Not a reveal started by an IntersectionObserver or a class added in a timer:
// such a callback runs in a task of its own after a frame, and whether that comes before the
// next seek depends on the machine's pace, with either way of seeking.)
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "export/export.hpp"
#include "net/http_server.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// Named, since the test files of a folder are built as one unit.
namespace video_stepping {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 30;  // the pages last one second

std::string video_page(const std::string& style, const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8>"
         "<meta name=\"morvane:type\" content=\"video\"><meta name=\"morvane:duration\" content=\"1\">"
         "<meta name=\"morvane:size\" content=\"320x180\"><style>html,body{margin:0;width:320px;"
         "height:180px;overflow:hidden;background:#fff}div{position:absolute}" +
         style + "</style></head><body>" + body + "</body></html>";
}

struct Page {
  std::string name;
  std::string html;
  bool random_band = false;  // row 10 holds a colour the page picks at random when it loads
};

const std::vector<Page>& pages() {
  static const std::vector<Page> all = {
      {"css",
       video_page(
           "#a{left:0;top:10px;width:30px;height:30px;background:#c03;animation:slide 1s linear}"
           "#b{left:150px;top:60px;width:40px;height:40px;background:#06c;"
           "animation:spin .4s ease-in-out .1s 3 alternate both}"
           "#c{left:20px;top:120px;width:60px;height:30px;background:#0a4;transition:transform .5s}"
           "#c.on{transform:translateX(200px)}"
           "#d{left:260px;top:10px;width:30px;height:30px;background:#f90;opacity:0}"
           "#d.go{animation:fade .3s forwards}"
           "@keyframes slide{to{transform:translateX(290px)}}"
           "@keyframes spin{to{transform:rotate(170deg) scale(1.6);background:#f0c}}"
           "@keyframes fade{to{opacity:1;transform:translateY(120px)}}",
           "<div id=a></div><div id=b></div><div id=c></div><div id=d></div><script>"
           "document.getElementById('c').getBoundingClientRect();"
           "document.getElementById('c').classList.add('on');"
           // the next scene starts when the first one ends
           "document.getElementById('b').addEventListener('animationend', () =>"
           " document.getElementById('d').classList.add('go'));</script>")},
      {"web-animations",
       video_page("#a{left:10px;top:20px;width:40px;height:40px;background:#228}"
                  "#b{left:200px;top:100px;width:50px;height:50px;background:#822}",
                  "<div id=a></div><div id=b></div><script>"
                  "document.getElementById('a').animate([{transform:'none'},"
                  "{transform:'translate(240px,100px) rotate(45deg)',background:'#2c8'}],"
                  "{duration:900,easing:'cubic-bezier(.3,.1,.2,1)',fill:'forwards'});"
                  "document.getElementById('b').animate({opacity:[1,.2,1],borderRadius:['0','25px']},"
                  "{duration:300,iterations:Infinity,delay:150});</script>")},
      {"animation-frames",
       video_page("#a{left:0;top:10px;width:20px;height:20px;background:#000}"
                  "#t{left:0;top:60px;width:20px;height:20px;background:#a0a}"
                  "#m{left:0;top:110px;width:300px;height:10px;background:#0aa;animation:w 1s linear}"
                  "#n{left:0;top:140px;width:20px;height:20px;background:#aa0}"
                  "#n.go{animation:down .2s linear forwards}"
                  "@keyframes w{from{transform:scaleX(.1)}to{transform:scaleX(1)}}"
                  "@keyframes down{to{transform:translateX(150px)}}",
                  "<div id=a></div><div id=t></div><div id=m></div><div id=n></div>"
                  "<script>"
                  "let frames = 0; const a = document.getElementById('a'), t = document.getElementById('t');"
                  "const step = () => { frames += 1; a.style.left = (frames * 7) % 300 + 'px';"
                  // what the page reads of an animation's time in its own frame callback
                  " const bar = document.getElementById('m').getAnimations()[0];"
                  " if (bar) t.style.left = Math.round(Number(bar.currentTime) / 4) + 'px';"
                  // a class added in the frame callback starts an animation in that frame
                  " if (frames === 9) document.getElementById('n').classList.add('go');"
                  " requestAnimationFrame(step); };"
                  "requestAnimationFrame(step);</script>")},
      {"first-frame",
       video_page(".x{left:10px;top:20px;width:50px;height:50px;background:#5a2}"
                  ".go .x{animation:up .6s cubic-bezier(.5,0,.5,1) forwards}"
                  "@keyframes up{to{transform:translate(200px,80px) rotate(30deg)}}",
                  "<div class=x></div><script>"
                  // the scene starts in the page's first frame after its load
                  "requestAnimationFrame(() => document.body.classList.add('go'));</script>")},
      {"random",
       video_page("#band{left:0;top:0;width:320px;height:20px}"
                  "#a{left:0;top:60px;width:40px;height:40px;background:#036;animation:r 1s linear}"
                  "@keyframes r{to{transform:translateX(260px) rotate(90deg)}}",
                  "<div id=band></div><div id=a></div><script>"
                  "document.getElementById('band').style.background ="
                  " 'hsl(' + Math.floor(Math.random() * 360) + ', 90%, 50%)';</script>"),
       true},
      {"still", video_page("#a{left:40px;top:40px;width:100px;height:60px;background:#456}", "<div id=a></div>")},
      {"late-seek",
       video_page("#a{left:0;top:10px;width:30px;height:30px;background:#c60;animation:s 1s linear}"
                  "canvas{position:absolute;left:0;top:100px}@keyframes s{to{transform:translateX(280px)}}",
                  "<div id=a></div><canvas id=c width=320 height=60></canvas><script>"
                  "let frames = 0; const g = document.getElementById('c').getContext('2d');"
                  "const step = () => { frames += 1;"
                  " if (frames === 10) window.morvaneSeek = (t) => { g.fillStyle = '#fff';"
                  "  g.fillRect(0, 0, 320, 60); g.fillStyle = '#16a'; g.fillRect(t * 280, 0, 40, 60); };"
                  " requestAnimationFrame(step); };"
                  "requestAnimationFrame(step);</script>")},
  };
  return all;
}

// The same page with a morvaneSeek that does nothing, placed before the page's own scripts (a
// morvaneSeek the page defines itself replaces it).
std::string sought_two_step(const std::string& html) {
  const std::string body = "<body>";
  const auto at = html.find(body);
  return html.substr(0, at + body.size()) + "<script>window.morvaneSeek = () => {};</script>" +
         html.substr(at + body.size());
}

struct Server {
  std::shared_ptr<net::HttpServer> http;
  std::string base;
  explicit Server(std::map<std::string, std::string> files) {
    core::start_runtime(4);
    http = net::HttpServer::bind(0);
    net::Router router;
    for (auto& [name, html] : files) {
      router.add("GET", "/" + name, [html](net::Request&) -> asio::awaitable<net::Response> {
        co_return net::Response::with_body(200, "text/html; charset=utf-8", html);
      });
    }
    http->serve(std::move(router));
    base = "http://127.0.0.1:" + std::to_string(http->port()) + "/";
  }
};

// ffmpeg's checksum of each decoded frame, in order.
std::vector<std::string> frame_sums(const fs::path& video) {
  auto r = test::run_program({"ffmpeg", "-v", "error", "-i", video.string(), "-f", "framemd5", "-"}, {}, {},
                             std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> sums;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

// The RGB samples of row `y` of frame `frame`, as ffmpeg decodes them.
std::string row_of_frame(const fs::path& video, int frame, int y) {
  auto r = test::run_program({"ffmpeg", "-v", "error", "-i", video.string(), "-vf",
                              "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"},
                             {}, {}, std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::size_t row = static_cast<std::size_t>(kWidth) * 3;
  if (r.out.size() != row * kHeight) return {};
  return r.out.substr(row * static_cast<std::size_t>(y), row);
}

TEST(VideoStepping, ThePageSteppedBetweenFramesGivesTheFramesOfTheSeekBeforeEach) {
  std::map<std::string, std::string> files;
  for (const auto& page : pages()) {
    files[page.name + ".html"] = page.html;
    files[page.name + "-sought.html"] = sought_two_step(page.html);
  }
  Server server(files);
  files::TempDir out("morvane-video-stepping-");
  for (const auto& page : pages()) {
    SCOPED_TRACE(page.name);
    const fs::path driven = out.path() / (page.name + ".mp4");
    const fs::path sought = out.path() / (page.name + "-sought.mp4");
    core::block_on(exporting::export_video_frames(server.base + page.name + ".html", driven));
    core::block_on(exporting::export_video_frames(server.base + page.name + "-sought.html", sought));
    const auto ours = frame_sums(driven);
    const auto theirs = frame_sums(sought);
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kFrames));
    // Two loads pick two looks, and the encoder's choices for the whole picture follow from
    // every pixel, so a random page's two files can't be compared.
    for (int i = 0; i < kFrames && !page.random_band; ++i) EXPECT_EQ(ours[i], theirs[i]) << "frame " << i;
    if (page.random_band) {
      // The look picked at load is the same in every frame of one export.
      // (within what the encoding changes)
      const std::string first = row_of_frame(driven, 0, 10);
      ASSERT_EQ(first.size(), static_cast<std::size_t>(kWidth) * 3);
      for (int i : {1, 15, kFrames - 1}) {
        const std::string row = row_of_frame(driven, i, 10);
        ASSERT_EQ(row.size(), first.size());
        for (std::size_t x = 0; x < row.size(); x += 3 * 40) {
          EXPECT_NEAR(static_cast<unsigned char>(row[x]), static_cast<unsigned char>(first[x]), 12)
              << "frame " << i << " at " << x / 3;
        }
      }
    }
  }
}

// A page without morvaneSeek is stepped by its driver: a page that draws a mark when it sees the
// driver shows the mark in every frame (were the driven frames rejected, or the driver never put
// in, they'd come from the two-step way, without the driver and without the mark).
TEST(VideoStepping, APageWithoutItsOwnSeekIsSteppedInOneRequestAFrame) {
  const std::string page = video_page(
      "#mark{left:0;top:0;width:40px;height:40px;background:#000;display:none}"
      "#a{left:0;top:100px;width:20px;height:20px;background:#08f;animation:m 1s linear}"
      "@keyframes m{to{transform:translateX(280px)}}",
      "<div id=mark></div><div id=a></div><script>"
      "const look = () => { const d = window.__morvaneVideoDriver; if (d && d.report().armed)"
      " document.getElementById('mark').style.display = 'block'; requestAnimationFrame(look); };"
      "requestAnimationFrame(look);</script>");
  Server server({{"marked.html", page}});
  files::TempDir out("morvane-video-stepping-");
  const fs::path video = out.path() / "marked.mp4";
  core::block_on(exporting::export_video_frames(server.base + "marked.html", video));
  for (int i : {0, 1, kFrames / 2, kFrames - 1}) {
    const std::string row = row_of_frame(video, i, 20);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(kWidth) * 3);
    EXPECT_LT(static_cast<unsigned char>(row[3 * 20]), 40) << "frame " << i << " has no mark";
  }
}

}  // namespace
}  // namespace video_stepping
