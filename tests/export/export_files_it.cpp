// Exported files as the program itself writes them through export_now into the Downloads folder,
// opened in the programs people open them in: a video's colours as a browser plays them and its
// index before its pictures; the standalone page in Firefox ESR with the network off, as Firefox
// shows the page itself. Exports that end badly (the page's seek throws, the program is quit or
// killed while the seek never finishes) leave nothing under the export's name, and nothing of
// theirs after the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <regex>
#include <thread>

#include "core/files.hpp"
#include "core/event_bus.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "pages/export_start.hpp"
#include "render/rendering_session.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "export-files-token-0123456789";

struct Answer {
  int status = 0;
  std::string body;
};

class ExportedFiles : public ::testing::Test {
 protected:
  test::ProgramRun run;

  fs::path downloads() const { return run.home.path() / "Downloads"; }

  void start() {
    fs::create_directories(downloads());
    run.start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kToken}, true);
  }

  Answer call(const std::string& cmd, const Json& args, int max_seconds = 60) {
    auto r = test::run_program({"curl", "-sS", "-m", std::to_string(max_seconds), "-X", "POST", "-H",
                                "x-morvane-token: " + kToken, "-H", "Content-Type: application/json",
                                "--data-binary", json::compact(args), "-w", "\n%{http_code}",
                                "http://127.0.0.1:" + std::to_string(run.port) + "/__morvane/call/" + cmd},
                               {}, {}, std::chrono::seconds(max_seconds + 10));
    Answer a;
    const std::size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::atoi(r.out.substr(nl + 1).c_str());
    a.body = r.out.substr(0, nl);
    return a;
  }

  // A project whose index.html is `page`; its id, and its folder in `folder` when asked.
  std::string project_with(const std::string& name, const std::string& page, fs::path* folder = nullptr) {
    Answer a = call("create_project", {{"name", name}});
    EXPECT_EQ(a.status, 200) << a.body;
    Json project = json::parse(a.body).value_or(Json::object());
    const fs::path path = project.value("path", "");
    files::write_file_atomic(path / "index.html", page);
    if (folder) *folder = path;
    return project.value("id", "");
  }

  std::vector<std::string> downloads_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string video_page(const std::string& size, const std::string& duration, const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><meta name=\"morvane:type\" content=\"video\">"
         "<meta name=\"morvane:duration\" content=\"" + duration + "\"><meta name=\"morvane:size\" content=\"" +
         size + "\"><style>html,body{margin:0}</style></head><body>" + body + "</body></html>";
}

// The file's top-level boxes, in their order.
std::vector<std::string> top_level_boxes(const std::string& mp4) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= mp4.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(mp4[at + i]);
    const std::string type = mp4.substr(at + 4, 4);
    if (size == 1 && at + 16 <= mp4.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(mp4[at + i]);
    } else if (size == 0) {
      size = mp4.size() - at;
    }
    boxes.push_back(type);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

struct Band {
  const char* css;
  int r, g, b;
};

constexpr Band kBands[] = {
    {"#ff0000", 255, 0, 0},     {"#00ff00", 0, 255, 0},     {"#0000ff", 0, 0, 255},
    {"#ffffff", 255, 255, 255}, {"#000000", 0, 0, 0},       {"#808080", 128, 128, 128},
    {"#ffcc00", 255, 204, 0},   {"#1e6fd2", 30, 111, 210},
};

// The colour at the middle of each band of a 1280 × 720 video, as chromium plays it: the file is
// loaded into a <video>, the frame at 0.1 s drawn onto a canvas, and its pixels read.
std::vector<std::array<int, 3>> played_bands(const std::string& mp4) {
  core::start_runtime(2);
  auto session = core::block_on(render::launch_renderer());
  core::block_on(render::open_page(session, "about:blank", 400, 300, 1.0));
  std::string script =
      "(async () => { const bytes = Uint8Array.from(atob('" + text::base64_encode(mp4) +
      "'), (c) => c.charCodeAt(0)); const v = document.createElement('video'); v.muted = true;"
      " v.src = URL.createObjectURL(new Blob([bytes], {type: 'video/mp4'}));"
      " await new Promise((ok, bad) => { v.onloadeddata = ok; v.onerror = () => bad(new Error("
      "'the video does not play: ' + (v.error && v.error.message))); });"
      " v.currentTime = 0.1; await new Promise((ok) => { v.onseeked = ok; });"
      " const c = document.createElement('canvas'); c.width = v.videoWidth; c.height = v.videoHeight;"
      // A busy machine may not have the seeked frame decoded when the seek is reported: what is
      // drawn then is nothing (every sample transparent), so the drawing is taken again until the
      // frame is there.
      " const g = c.getContext('2d', { willReadFrequently: true });"
      " for (let tries = 0; ; tries++) { g.clearRect(0, 0, c.width, c.height); g.drawImage(v, 0, 0);"
      " if (g.getImageData(80, 360, 1, 1).data[3] === 255 || tries === 200) break;"
      " await new Promise((ok) => setTimeout(ok, 50)); }"
      " const out = [];"
      " for (let i = 0; i < 8; i++) { const d = g.getImageData(i * 160 + 80, 360, 1, 1).data;"
      " out.push([d[0], d[1], d[2]]); } return out; })()";
  Json seen = core::block_on(render::evaluate(session, script));
  render::close_browser(session);
  std::vector<std::array<int, 3>> out;
  if (!seen.is_array()) return out;
  for (const auto& p : seen) out.push_back({p[0].get<int>(), p[1].get<int>(), p[2].get<int>()});
  return out;
}

// Firefox ESR's headless picture of `address` at 1440 × 900, in a profile of its own. Offline, every
// connection goes to a proxy that isn't there (loopback included), so only the file itself shows.
fs::path firefox_shot(const std::string& address, const fs::path& dir, const std::string& name, bool offline) {
  const fs::path profile = dir / ("firefox-" + name);
  fs::create_directories(profile);
  std::string prefs =
      "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
      "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
      "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
      "user_pref(\"app.update.auto\", false);\n";
  if (offline) {
    prefs +=
        "user_pref(\"network.proxy.type\", 1);\n"
        "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
        "user_pref(\"network.proxy.http_port\", 9);\n"
        "user_pref(\"network.proxy.ssl\", \"127.0.0.1\");\n"
        "user_pref(\"network.proxy.ssl_port\", 9);\n"
        "user_pref(\"network.proxy.allow_hijacking_localhost\", true);\n"
        "user_pref(\"network.proxy.no_proxies_on\", \"\");\n";
  }
  files::write_file_atomic(profile / "user.js", prefs);
  const fs::path out = dir / (name + ".png");
  auto r = test::run_program({"firefox-esr", "--headless", "--no-remote", "--profile", profile.string(),
                              "--window-size", "1440,900", "--screenshot", out.string(), address},
                             {}, {"MOZ_HEADLESS=1", "HOME=" + dir.string()}, std::chrono::minutes(3));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(out)) << r.out << r.err;
  return out;
}

// The picture's RGB samples, scaled down to w × h (so that antialiasing doesn't count).
std::string grid_of(const fs::path& picture, int w, int h) {
  auto r = test::run_program({"ffmpeg", "-v", "error", "-i", picture.string(), "-vf",
                              "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The mean difference per sample, and the share of samples more than 32 levels apart.
std::pair<double, double> sample_difference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return {1e9, 1};
  double sum = 0, far = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    sum += d;
    if (d > 32) ++far;
  }
  return {sum / static_cast<double>(a.size()), far / static_cast<double>(a.size())};
}

}  // namespace

// Eight colour bands on an HD video page, exported by the program and played in chromium: each
// within 8 levels of the page's colour. The file's index (moov) comes before its pictures (mdat).
TEST_F(ExportedFiles, AVideoPlaysInTheBrowserInThePagesColoursAndIndexFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string bands;
  for (std::size_t i = 0; i < std::size(kBands); ++i) {
    bands += "<div style=\"position:absolute;top:0;height:720px;width:160px;left:" + std::to_string(i * 160) +
             "px;background:" + kBands[i].css + "\"></div>";
  }
  const std::string id = project_with("Bands", video_page("1280x720", "0.2", bands));
  Answer a = call("export_now", {{"id", id}, {"format", "mp4"}}, 240);
  ASSERT_EQ(a.status, 200) << a.body;
  const fs::path path = json::parse(a.body).value_or(Json("")).get<std::string>();
  EXPECT_EQ(path, downloads() / "Bands.mp4");
  const std::string mp4 = files::read_whole_file(path);

  const auto boxes = top_level_boxes(mp4);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "boxes: " << json::compact(Json(boxes));

  // Within 8 levels; blue within 12: the browser's software conversion back to RGB (the headless
  // one; a graphics card's is exact) takes 2 for the 2.112 that blue gets of the blue difference,
  // which puts a saturated green, blue or yellow up to 11 levels off in blue whatever the file
  // holds (ffmpeg reads these files back exactly). A stream converted with another matrix than
  // its tag says is 24 to 40 levels off in green.
  const auto played = played_bands(mp4);
  ASSERT_EQ(played.size(), std::size(kBands));
  for (std::size_t i = 0; i < std::size(kBands); ++i) {
    const Band& want = kBands[i];
    const std::array<int, 3> got = played[i];
    EXPECT_NEAR(got[0], want.r, 8) << want.css;
    EXPECT_NEAR(got[1], want.g, 8) << want.css;
    EXPECT_NEAR(got[2], want.b, 12) << want.css;
  }
}

// A video export that fails, or the program's end while one runs, leaves no file under the
// export's name; what a killed program left (a hidden partial file) goes at the next start.
TEST_F(ExportedFiles, AFailedVideoExportLeavesNoFileUnderItsName) {
  // A seek that throws at 1 s: the export fails with the page's error after a second of frames.
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string throws = project_with(
      "Throws", video_page("160x90", "2", "<script>window.morvaneSeek = (t) => { if (t >= 1) "
                                          "throw new Error('no frame ' + t); };</script>"));
  Answer failed = call("export_now", {{"id", throws}, {"format", "mp4"}}, 240);
  EXPECT_EQ(failed.status, 400) << failed.body;
  EXPECT_NE(failed.body.find("no frame 1"), std::string::npos) << failed.body;
  EXPECT_EQ(downloads_names(), std::vector<std::string>{});

  // A seek that never finishes, then the program is quit (TERM) or killed (KILL) while it waits.
  const std::string stuck = project_with(
      "Stuck", video_page("160x90", "2", "<script>window.morvaneSeek = () => new Promise(() => {});</script>"));
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "quit" : "killed");
    if (!run.proc || run.proc->wait_exit(0ms)) ASSERT_NO_FATAL_FAILURE(start());
    // Each case on its own: whatever an earlier case left goes first.
    for (const auto& name : downloads_names()) fs::remove_all(downloads() / name);
    std::thread waiting([this, &stuck] { call("export_now", {{"id", stuck}, {"format", "mp4"}}, 240); });
    // The export has taken its name once its file appears in the folder (under whichever name).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (downloads_names().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(downloads_names().empty());
    ::kill(run.proc->pid(), sig);
    EXPECT_TRUE(run.proc->wait_exit(30s));
    waiting.join();
    for (const auto& name : downloads_names()) {
      EXPECT_NE(name, "Stuck.mp4");
      EXPECT_EQ(name.rfind(std::string(files::kPartialPrefix), 0), 0u) << name;
    }
    if (sig == SIGTERM) EXPECT_EQ(downloads_names(), std::vector<std::string>{});
  }
  // What the killed program left is a hidden file no one makes any longer; once it has lain
  // unchanged a while, the next start removes it.
  for (const auto& name : downloads_names()) {
    const fs::path left = downloads() / name;
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
  }
  ASSERT_NO_FATAL_FAILURE(start());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!downloads_names().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(downloads_names(), std::vector<std::string>{});
}

// The standalone file opened in Firefox ESR with the network off shows what Firefox shows of the
// page itself on the preview server: its stylesheet, script, pictures and web font carried along.
TEST_F(ExportedFiles, AStandalonePageInFirefoxOfflineIsThePageInFirefox) {
  ASSERT_NO_FATAL_FAILURE(start());
  fs::path folder;
  const std::string id = project_with(
      "Offline",
      "<!doctype html><html><head><meta charset=utf-8><title>Offline</title>"
      "<link rel=stylesheet href=\"css/site.css\"><script src=\"js/app.js\"></script></head><body>"
      "<h1>Harbour days</h1><p class=lead>Fresh <em>and</em> ready</p>"
      "<div class=tiles></div><img src=\"pics/dot.png\" width=120 height=120></body></html>",
      &folder);
  ASSERT_FALSE(folder.empty());
  const std::string font = files::read_whole_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  for (const char* sub : {"fonts", "pics", "css", "js"}) fs::create_directories(folder / sub);
  files::write_file_atomic(folder / "fonts/face.ttf", font);
  test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x1e6fd2:s=8x8",
                     "-frames:v", "1", (folder / "pics/dot.png").string()});
  files::write_file_atomic(
      folder / "css/site.css",
      "@font-face{font-family:Face;src:url('../fonts/face.ttf')}\n"
      "body{margin:0;padding:40px;background:#f3efe6;font-family:Face,monospace}\n"
      "h1{font-size:72px;margin:0 0 20px;color:#2a2a2a}\n.lead{font-size:28px;color:#c0392b}\n"
      ".tiles{height:200px;background:url('../pics/dot.png') 0 0/40px 40px}\n");
  files::write_file_atomic(folder / "js/app.js",
                           "document.addEventListener('DOMContentLoaded', () => {"
                           " const p = document.createElement('p'); p.textContent = 'Made by the script';"
                           " p.style.fontSize = '28px'; document.body.appendChild(p); });\n");

  Answer a = call("export_now", {{"id", id}, {"format", "html"}}, 240);
  ASSERT_EQ(a.status, 200) << a.body;
  const fs::path html = json::parse(a.body).value_or(Json("")).get<std::string>();
  ASSERT_TRUE(fs::exists(html));
  Answer base = call("preview_base", {{"id", id}});
  ASSERT_EQ(base.status, 200) << base.body;
  const std::string page = json::parse(base.body).value_or(Json("")).get<std::string>() + "index.html?raw=1";

  files::TempDir dir("morvane-firefox-");
  const fs::path want = firefox_shot(page, dir.path(), "page", false);
  const fs::path got = firefox_shot("file://" + html.string(), dir.path(), "standalone", true);
  const auto [mean, far] = sample_difference(grid_of(got, 144, 90), grid_of(want, 144, 90));
  EXPECT_LT(mean, 2.0) << "far " << far;
  EXPECT_LT(far, 0.02) << "mean " << mean;
}

// Every frame of a video comes from one page's timeline: a look the page picks at random when it
// loads is the same in every frame, and a box that requestAnimationFrame moves by the frame's time
// never steps back. The file is read back with ffmpeg, frame by frame.
TEST_F(ExportedFiles, EveryVideoFrameComesFromOnePageInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int kW = 640, kH = 120, kFrameCount = 30;
  const std::string id = project_with(
      "One timeline",
      video_page(std::to_string(kW) + "x" + std::to_string(kH), "1",
                 "<div id=band style=\"position:absolute;left:0;top:0;width:640px;height:40px\"></div>"
                 "<div id=box style=\"position:absolute;left:0;top:80px;width:20px;height:20px;"
                 "background:#000\"></div><script>"
                 "document.getElementById('band').style.background ="
                 " 'hsl(' + Math.floor(Math.random() * 360) + ', 100%, 50%)';"
                 "const box = document.getElementById('box'); let start;"
                 "const step = (ts) => { if (start === undefined) start = ts;"
                 " box.style.left = Math.min(600, (ts - start) * 0.1) + 'px'; requestAnimationFrame(step); };"
                 "requestAnimationFrame(step);</script>"));
  Answer a = call("export_now", {{"id", id}, {"format", "mp4"}}, 240);
  ASSERT_EQ(a.status, 200) << a.body;
  const fs::path path = json::parse(a.body).value_or(Json("")).get<std::string>();
  auto decoded = test::run_program({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo",
                                    "-pix_fmt", "rgb24", "-"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  const std::size_t frame_bytes = static_cast<std::size_t>(kW) * kH * 3;
  ASSERT_EQ(decoded.out.size(), kFrameCount * frame_bytes);
  auto sample = [&](int frame, int x, int y, int c) {
    return static_cast<int>(static_cast<unsigned char>(
        decoded.out[frame * frame_bytes + (static_cast<std::size_t>(y) * kW + x) * 3 + c]));
  };
  // The box's left edge in a frame: the first dark pixel on its middle row.
  auto box_left = [&](int frame) {
    for (int x = 0; x < kW; ++x) {
      if (sample(frame, x, 90, 0) < 60 && sample(frame, x, 90, 1) < 60 && sample(frame, x, 90, 2) < 60) return x;
    }
    return -1;
  };
  int previous = box_left(0);
  ASSERT_GE(previous, 0);
  const int first = previous;
  for (int f = 1; f < kFrameCount; ++f) {
    for (int x : {40, 320, 600}) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(sample(f, x, 20, c), sample(0, x, 20, c), 12) << "frame " << f << " at " << x << ", channel " << c;
      }
    }
    const int left = box_left(f);
    EXPECT_GE(left, previous) << "frame " << f;
    previous = left;
  }
  EXPECT_GT(previous, first) << "the box never moved";
}

// A video of a few pixels is a video too: each tiny size (an odd side made even, as for every
// video) exported by the program, read back by ffprobe at its size in H.264, and its every frame
// decoded by ffmpeg in the page's colour.
TEST_F(ExportedFiles, AVideoOfAFewPixelsIsMadeInThePagesColour) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* size;
    int width, height;
    const char* css;
    int r, g, b;
  };
  const Case cases[] = {
      {"2x2", 2, 2, "#ff0000", 255, 0, 0},
      {"16x2", 16, 2, "#1e6fd2", 30, 111, 210},
      {"2x64", 2, 64, "#ffcc00", 255, 204, 0},
      {"3x3", 2, 2, "#00ff00", 0, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string id = project_with(std::string("Tiny ") + c.size,
                                        video_page(c.size, "0.5", std::string("<style>body{background:") + c.css +
                                                                      "}</style>"));
    Answer a = call("export_now", {{"id", id}, {"format", "mp4"}}, 240);
    ASSERT_EQ(a.status, 200) << a.body;
    const fs::path path = json::parse(a.body).value_or(Json("")).get<std::string>();
    auto probed = test::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                     "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                     "csv=p=0", path.string()});
    ASSERT_EQ(probed.exit_code, 0) << probed.err;
    EXPECT_EQ(text::trim_white_space(probed.out), "h264," + std::to_string(c.width) + "," + std::to_string(c.height) + ",15");
    auto decoded = test::run_program({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt",
                                      "rgb24", "-"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const std::size_t frame_bytes = static_cast<std::size_t>(c.width) * c.height * 3;
    ASSERT_EQ(decoded.out.size(), 15 * frame_bytes);
    for (std::size_t at = 0; at < decoded.out.size(); at += 3) {
      const int got[3] = {static_cast<unsigned char>(decoded.out[at]), static_cast<unsigned char>(decoded.out[at + 1]),
                          static_cast<unsigned char>(decoded.out[at + 2])};
      const int want[3] = {c.r, c.g, c.b};
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NEAR(got[ch], want[ch], 12) << "frame " << at / frame_bytes << ", pixel " << (at % frame_bytes) / 3
                                           << ", channel " << ch;
      }
    }
  }
}

// A page whose height isn't a whole number of CSS pixels prints on one sheet, rounded up to the
// next pixel, with its footer on it: poppler counts the sheets, gives their size and draws the
// footer's dark band at the bottom of the only one.
TEST_F(ExportedFiles, APdfOfAPageOfFractionalHeightIsOneSheet) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string id = project_with(
      "Fraction", "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0}"
                  "main{position:relative;height:1504.16px;background:#f3efe6}"
                  "footer{position:absolute;left:0;right:0;bottom:0;height:40px;background:#1e2a3a}"
                  "</style></head><body><main><footer></footer></main></body></html>");
  Answer a = call("export_now", {{"id", id}, {"format", "pdf"}}, 240);
  ASSERT_EQ(a.status, 200) << a.body;
  const fs::path pdf = json::parse(a.body).value_or(Json("")).get<std::string>();
  auto info = test::run_program({"pdfinfo", pdf.string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_TRUE(std::regex_search(info.out, std::regex(R"((^|\n)Pages:\s+1\n)"))) << info.out;
  // 1505 CSS pixels at 0.75 pt each, as the browser rounds a sheet's size (up to a third of a point
  // more).
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info.out, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) << info.out;
  EXPECT_NEAR(std::stod(size[1].str()), 1080.0, 0.01) << info.out;
  EXPECT_GE(std::stod(size[2].str()), 1128.75) << info.out;
  EXPECT_LE(std::stod(size[2].str()), 1129.1) << info.out;
  // At 96 dpi one pixel is one CSS pixel: the footer's band fills the rows above the last.
  files::TempDir dir("morvane-pdf-");
  auto drawn = test::run_program({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-singlefile", "-png",
                                  pdf.string(), (dir.path() / "sheet").string()});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  const std::string rgb = grid_of(dir.path() / "sheet.png", 1440, 1505);
  ASSERT_EQ(rgb.size(), 1440u * 1505 * 3);
  auto dark = [&](int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 1440 + 720) * 3;
    return static_cast<unsigned char>(rgb[at]) < 60 && static_cast<unsigned char>(rgb[at + 2]) < 90;
  };
  EXPECT_FALSE(dark(1400));
  for (int y : {1470, 1490, 1502}) EXPECT_TRUE(dark(y)) << "row " << y;
}

namespace {

// A loopback server that takes connections and never answers them: the kernel completes each
// connection into the listening socket's queue, and nothing ever reads or writes.
struct SilentServer {
  int fd = -1;
  std::uint16_t port = 0;
  SilentServer() {
    std::tie(fd, port) = test::loopback_listener();
    if (fd < 0) ADD_FAILURE() << "the silent server didn't start";
  }
  ~SilentServer() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A page with one picture from a server that never answers is exported all the same, within the
// resource wait, with what did load (its heading and its own picture); the export says which
// resource it left out. Each file is read by its own reader: ffmpeg for the PNG, librsvg for the
// SVG, poppler for the PDF.
TEST_F(ExportedFiles, APictureThatNeverArrivesIsLeftOutAndNamed) {
  SilentServer silent;
  ASSERT_NE(silent.port, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  fs::path folder;
  const std::string missing = "http://127.0.0.1:" + std::to_string(silent.port) + "/photo.png";
  const std::string id = project_with(
      "Never", "<!doctype html><html><head><meta charset=utf-8><style>html,body{margin:0;background:#fff}"
               "h1{margin:0;height:100px;font:700 60px sans-serif;color:#1e2a3a}"
               "img{display:block;width:200px;height:100px}</style></head><body><h1>Arrived</h1>"
               "<img id=own src=\"dot.png\"><img id=far src=\"" + missing + "\"></body></html>",
      &folder);
  test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xc00000:s=8x8",
                     "-frames:v", "1", (folder / "dot.png").string()});
  files::TempDir dir("morvane-never-");
  for (const std::string format : {"png", "svg", "pdf"}) {
    SCOPED_TRACE(format);
    const auto began = std::chrono::steady_clock::now();
    Answer a = call("export_now", {{"id", id}, {"format", format}}, 240);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_LT(took, 40s);
    const fs::path out = json::parse(a.body).value_or(Json("")).get<std::string>();
    // The picture as the format's reader draws it, at one pixel per CSS pixel.
    fs::path picture = dir.path() / ("never-" + format + ".png");
    if (format == "png") {
      picture = out;
    } else if (format == "svg") {
      auto r = test::run_program({"rsvg-convert", "-o", picture.string(), out.string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    } else {
      auto r = test::run_program({"pdftoppm", "-r", "96", "-f", "1", "-l", "1", "-singlefile", "-png", out.string(),
                                  (dir.path() / ("never-" + format)).string()});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The top left 300 × 300 CSS pixels, one sample per CSS pixel: the heading, then the page's
    // own picture (red) below it.
    const int scale = format == "png" ? 2 : 1;
    auto r = test::run_program({"ffmpeg", "-v", "error", "-i", picture.string(), "-vf",
                                "crop=" + std::to_string(300 * scale) + ":" + std::to_string(300 * scale) +
                                    ":0:0,scale=300:300:flags=area",
                                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.size(), 300u * 300 * 3);
    auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(r.out[(y * 300 + x) * 3 + c]); };
    EXPECT_GT(at(100, 150, 0), 150);
    EXPECT_LT(at(100, 150, 1), 60);
    int ink = 0;
    for (int y = 10; y < 90; ++y) {
      for (int x = 0; x < 300; ++x) ink += at(x, y, 0) < 100 ? 1 : 0;
    }
    EXPECT_GT(ink, 500) << "the heading isn't drawn";
  }

  // The export job says what it left out in its finish event, which the interface shows beside
  // where the file went.
  Answer base = call("preview_base", {{"id", id}});
  ASSERT_EQ(base.status, 200) << base.body;
  core::start_runtime(2);
  auto events = events::subscribe_events();
  pages::ExportJob job;
  job.project_id = id;
  job.project_folder = folder;
  job.format = "svg";
  job.output_file = dir.path() / "job.svg";
  job.page_address =
      pages::export_page_address(json::parse(base.body).value_or(Json("")).get<std::string>(), "index.html");
  core::block_on(exporting::run_export(job));
  auto finished = test::next_event(*events, "export-finished", 60s,
                                   [&](const Json& payload) { return payload["projectId"] == id; });
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["ok"], Json(true)) << finished->dump();
  EXPECT_EQ((*finished)["message"], Json("left out what didn't arrive within 10 s: " + missing)) << finished->dump();
  EXPECT_TRUE(fs::exists(job.output_file));
}

// What an export can't make is said in its own words, and no file is left: a video whose declared
// size has no pixels once made even for the encoder, and a page wider than the browser draws as one
// picture.
TEST_F(ExportedFiles, WhatAnExportCantMakeIsSaidInItsOwnWords) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* name;
    std::string page;
    const char* format;
    const char* message;
  };
  const Case cases[] = {
      {"Dot", video_page("1x1", "1", "<p>dot</p>"), "mp4",
       "this video is too small to make: its morvane:size \"1x1\" needs to be at least 2x2 pixels"},
      {"Wide", "<!doctype html><html><body style=\"margin:0\"><div style=\"width:300000px;height:50px;"
               "background:#c00\"></div></body></html>",
       "png", "the area is too large to capture as one picture: 300000\u00d7900 CSS pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : downloads_names()) fs::remove_all(downloads() / name);
    const std::string id = project_with(c.name, c.page);
    Answer a = call("export_now", {{"id", id}, {"format", c.format}}, 240);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.body, c.message);
    EXPECT_EQ(downloads_names(), std::vector<std::string>{});
  }
}
