// Every export format made by the real headless browser from a fixture project on a real preview
// server, read back with the tools a user's machine has: pdfinfo, pdftoppm and pdftotext, ffprobe
// and ffmpeg (for the pixels of frames and pictures), xmllint, unzip and zipinfo, and a browser of
// the test's own, which shows the page as a screen does (the picture every file is compared with),
// draws the SVG and opens the standalone file with the network off; and the programs people open
// the files in: librsvg and Inkscape for SVG, LibreOffice Impress (headless, to PDF) for
// PowerPoint, each compared with the page's own screen. Also the export job's events,
// a page the preview server doesn't have, and that nothing of a browser outlives twenty exports.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "core/error.hpp"
#include "core/event_bus.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/partial_file.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "export/export.hpp"
#include "pages/export_start.hpp"
#include "render/rendering_session.hpp"
#include "servers/preview_server.hpp"
#include "support/page_pictures.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A 4 × 4 opaque PNG (one colour), for the pictures of the fixture project.
std::string tiny_png(const std::string& colour, const fs::path& dir) {
  const fs::path out = dir / (colour + ".png");
  fs::create_directories(dir);
  test::run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=" + colour + ":s=4x4",
                     "-frames:v", "1", out.string()});
  return files::read_whole_file(out);
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    // Profile folders go to a folder of this run, so the test can see that none is left.
    tmp = std::make_unique<files::TempDir>("morvane-export-tmp-");
    ::setenv("TMPDIR", tmp->path().c_str(), 1);
    core::start_runtime(4);
    root = std::make_unique<files::TempDir>("morvane-export-projects-");
    make_project(root->path() / "Spring Deck");
    servers::configure_preview_servers([this](const std::string& id) -> std::optional<fs::path> {
      if (id == "p1") return root->path() / "Spring Deck";
      return std::nullopt;
    });
    base = servers::ensure_preview_server("p1");
    events = events::subscribe_events();
  }

  void make_project(const fs::path& dir) {
    put(dir / "a.png", tiny_png("red", dir));
    put(dir / "banana.png", tiny_png("yellow", dir));
    put(dir / "css/site.css",
        "body{margin:0;font-family:sans-serif}\n"
        ".hero{height:600px;background:url('../a.png') repeat}\n"
        ".fruit{height:50px;background:url(../banana.png)}\n");
    put(dir / "js/app.js", "document.documentElement.dataset.ran = 'yes';\n");
    // A long page, 1800 CSS pixels tall.
    put(dir / "index.html",
        "<!doctype html><html><head><meta charset=utf-8><title>Spring</title>"
        "<link rel=stylesheet href=\"css/site.css\"><script src=\"js/app.js\"></script>"
        "<style>.tail{height:1100px;background:#234}</style></head><body>"
        "<div class=hero><h1 id=\"title\">Spring “launch”</h1></div>"
        "<div class=fruit></div><p class=lead style=\"font-size:16px;color:rgb(255, 0, 10)\">"
        "Fresh <em>and</em> ready</p><img src=\"a.png\" width=4 height=4>"
        "<a href=\"https://example.invalid/x\">away</a><div class=tail></div></body></html>");
    // A deck of three 1280 × 720 slides with its own page size.
    std::string slides;
    for (int i = 1; i <= 3; ++i) {
      slides += "<section class=slide><h2>Slide " + std::to_string(i) + "</h2><p>Point " +
                std::to_string(i) + "</p></section>";
    }
    put(dir / "deck.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"deck\">"
        "<style>@page{size:1280px 720px;margin:0}body{margin:0}"
        ".slide{width:1280px;height:720px;break-after:page;background:#fafafa;overflow:hidden}"
        ".slide h2{font:700 64px serif;text-transform:uppercase}</style></head><body class=deck-solo>" +
            slides + "<div class=deck-count>1/3</div></body></html>");
    // The same deck with nothing after its slides but an empty element, and a deck of one slide;
    // their slides are plain blocks that don't clip, so each heading's top margin would push its
    // slide onto a second sheet unless the slide lays out its own margins in print.
    const std::string deck_head =
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"deck\">"
        "<style>@page{size:1280px 720px;margin:0}body{margin:0}"
        ".slide{width:1280px;height:720px;break-after:page;page-break-after:always}"
        "</style></head><body>";
    put(dir / "deck-plain.html", deck_head + slides + "<div></div></body></html>");
    put(dir / "deck-one.html", deck_head + "<section class=slide><h2>Only</h2></section></body></html>");
    // A deck on the starter kit's own stage, which leaves the body's margin to the browser in print.
    put(dir / "deck.js", std::string(resources::find("starter/deck.js").value()));
    put(dir / "deck-starter.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"deck\"><script src=\"deck.js\"></script>"
        "</head><body><deck-stage width=\"1280\" height=\"720\"><section><h1>One</h1></section>"
        "<section><h1>Two</h1></section><section><h1>Three</h1></section></deck-stage></body></html>");
    // Decks on the starter kit's stage at its default slide size and at a smaller one: each slide
    // a background, a heading, a line and a block of its own colour at its own place, so that a
    // sheet at the wrong scale or offset reads differently from its slide.
    for (int w : {1920, 1280}) {
      const int h = w * 9 / 16;
      std::string sections;
      for (int i = 1; i <= 3; ++i) {
        const char* colour = i == 1 ? "#d23c1e" : i == 2 ? "#1e6fd2" : "#2a9d4b";
        sections += "<section style=\"background:#f3efe6\"><h1 style=\"font:700 " + std::to_string(h / 8) +
                    "px sans-serif;margin:" + std::to_string(h / 10) + "px\">Slide " + std::to_string(i) +
                    "</h1><p style=\"font:" + std::to_string(h / 20) + "px sans-serif;margin:0 " +
                    std::to_string(h / 10) + "px\">Point " + std::to_string(i) +
                    "</p><div style=\"position:absolute;left:" + std::to_string(w * i / 5) + "px;top:" +
                    std::to_string(h / 2) + "px;width:" + std::to_string(w / 6) + "px;height:" +
                    std::to_string(h / 3) + "px;background:" + colour + "\"></div></section>";
      }
      const std::string stage = "<deck-stage width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                                "\">" + sections + "</deck-stage>";
      put(dir / ("stage-" + std::to_string(w) + ".html"),
          "<!doctype html><html><head><meta charset=utf-8><meta name=\"morvane:type\" content=\"deck\">"
          "<script src=\"deck.js\"></script></head><body>" + stage + "</body></html>");
      // The same stage counting how often its address is read (window.addressReads): each
      // readiness check reads it once the document is complete.
      if (w == 1280) {
        put(dir / "stage-counted.html",
            "<!doctype html><html><head><meta charset=utf-8><meta name=\"morvane:type\" content=\"deck\">"
            "<script>window.addressReads = 0; const url = Object.getOwnPropertyDescriptor(Document.prototype, "
            "'URL'); Object.defineProperty(document, 'URL', { get() { window.addressReads++; return "
            "url.get.call(document); } });</script><script src=\"deck.js\"></script></head><body>" +
                stage + "</body></html>");
      }
    }
    // Web fonts the pages below load from the project: faces installed under other names, so a
    // program that doesn't carry them in the file shows another face.
    put(dir / "fonts/display.ttf", files::read_whole_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"));
    put(dir / "fonts/condensed.ttf",
        files::read_whole_file("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"));
    put(dir / "logo.svg",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\" width=\"100\" height=\"100\">"
        "<rect width=\"100\" height=\"100\" fill=\"#2a9d4b\"/><circle cx=\"50\" cy=\"50\" r=\"32\" "
        "fill=\"#f3c623\"/></svg>");
    // A poster laid out with absolute positioning (its body is 0 pixels tall) on the html element's
    // background: a framed box without a fill, a half-transparent veil, half-transparent text, an
    // SVG logo as a picture and a link back to the top.
    put(dir / "poster.html",
        "<!doctype html><html><head><meta charset=utf-8><title>Poster</title><style>"
        "html{background:#f3e9d2}body{margin:0;font-family:'DejaVu Sans',sans-serif}"
        ".frame{position:absolute;left:60px;top:60px;width:720px;height:420px;border:12px solid #1e3a5f}"
        ".clear{position:absolute;left:100px;top:560px;width:560px;height:220px;background:rgba(0,0,0,0);"
        "border:4px solid #c2410c}"
        ".veil{position:absolute;left:840px;top:520px;width:480px;height:260px;background:rgba(200,40,40,0.5)}"
        "h1{position:absolute;left:110px;top:110px;margin:0;font:700 72px 'DejaVu Sans',sans-serif;color:#1e3a5f}"
        ".note{position:absolute;left:110px;top:260px;margin:0;font:32px 'DejaVu Sans',sans-serif;"
        "color:rgba(30,58,95,0.5)}"
        ".logo{position:absolute;left:900px;top:80px;width:320px;height:320px}"
        "a{position:absolute;left:130px;top:620px;font:28px 'DejaVu Sans',sans-serif;color:#1e3a5f}"
        "</style></head><body><div class=frame></div><h1 id=top>Harbour</h1><p class=note>Lights at dusk</p>"
        "<div class=clear></div><div class=veil></div><img class=logo src=\"logo.svg\" alt=Logo>"
        "<a href=\"#top\">Back to the top</a><div id=nothing></div></body></html>");
    // A page whose headings are set in a web font.
    put(dir / "type.html",
        "<!doctype html><html><head><meta charset=utf-8><style>"
        "@font-face{font-family:'Test Display';src:url(fonts/display.ttf) format('truetype');font-weight:700}"
        "@font-face{font-family:'Test Unused';src:url(fonts/condensed.ttf) format('truetype')}"
        "html{background:#fff}body{margin:0;padding:60px}"
        "h1{font:700 96px 'Test Display',sans-serif;color:#222;margin:0 0 40px}"
        "</style></head><body><h1>Wide Harbour</h1><h1>Quiet Lights</h1></body></html>");
    // A deck of three slides on the starter kit's stage, set in a condensed web font whose declared
    // fallback is wider: a title the page sets on one line above its subtitle, a list with bullets
    // and a numbered list.
    put(dir / "pitch.html",
        "<!doctype html><html><head><meta charset=utf-8><meta name=\"morvane:type\" content=\"deck\">"
        "<script src=\"deck.js\"></script><style>"
        "@font-face{font-family:'Test Condensed';src:url(fonts/condensed.ttf) format('truetype');font-weight:700}"
        "section{background:#f3efe6;font-family:'Test Condensed','DejaVu Sans',sans-serif;color:#1e2a3a;"
        "padding:80px 96px;font-weight:700}"
        "h1{font-size:84px;line-height:1.1;margin:120px 0 24px}h2{font-size:64px;margin:0 0 40px}"
        ".sub{font-size:40px;margin:0;color:#6b4f2a}li{font-size:44px;margin:0 0 20px}"
        "</style></head><body><deck-stage width=\"1280\" height=\"720\">"
        "<section><h1>Harbour Lights Festival</h1><p class=sub>Three nights by the water</p></section>"
        "<section><h2>What we bring</h2><ul><li>Lanterns</li><li>Music</li><li>Food stalls</li></ul></section>"
        "<section><h2>How it runs</h2><ol><li>Set up</li><li>Open the gates</li><li>Clear away</li></ol></section>"
        "</deck-stage></body></html>");
    // A two-second video page at 320 × 180: a red box moving right 140 pixels a second, on white.
    put(dir / "motion/move.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
        "<meta name=\"morvane:duration\" content=\"2\"><meta name=\"morvane:size\" content=\"320x180\">"
        "<style>body{margin:0;background:#fff}.box{width:40px;height:40px;background:#c00;"
        "animation:go 2s linear forwards}@keyframes go{to{transform:translateX(280px)}}</style>"
        "</head><body><div class=box></div></body></html>");
    // A one-second video page that doesn't move.
    put(dir / "motion/still.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
        "<meta name=\"morvane:duration\" content=\"1\"><meta name=\"morvane:size\" content=\"320x180\">"
        "<style>body{margin:0;background:#f6f1e7;font:700 40px sans-serif;color:#223}"
        ".band{height:60px;background:#1e6fd2}</style></head><body><div class=band></div>"
        "<p>Still</p></body></html>");
    // A one-second video page at 320 × 180 that moves a box by its animation.
    put(dir / "motion/clip.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
        "<meta name=\"morvane:duration\" content=\"1\"><meta name=\"morvane:size\" content=\"321x181\">"
        "<style>body{margin:0;background:#fff}.box{width:40px;height:40px;background:#c00;"
        "animation:go 1s linear forwards}@keyframes go{to{transform:translateX(280px)}}</style>"
        "</head><body><div class=box></div><script>window.seeks=[];window.morvaneSeek=(t)=>"
        "new Promise(r=>setTimeout(()=>{seeks.push(t);r()},5));</script></body></html>");
    // A video whose seek throws at frame 7, after the encoder has had frames.
    put(dir / "motion/breaks.html",
        "<!doctype html><html><head><meta name=\"morvane:type\" content=\"video\">"
        "<meta name=\"morvane:duration\" content=\"1\"><meta name=\"morvane:size\" content=\"160x90\">"
        "</head><body><p>Breaks</p><script>window.morvaneSeek=(t)=>{if(Math.round(t*30)===7)"
        "throw new Error('no frame seven');};</script></body></html>");
  }

  std::unique_ptr<files::TempDir> tmp;
  std::unique_ptr<files::TempDir> root;
  std::string base;
  std::unique_ptr<events::EventReceiver> events;
};
Env* env = static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env));

std::string url(const std::string& page) { return pages::export_page_address(env->base, page); }

fs::path out_dir() {
  static files::TempDir dir("morvane-export-out-");
  return dir.path();
}

std::string error_of(boost::asio::awaitable<void> work) {
  try {
    core::block_on(std::move(work));
  } catch (const Error& e) {
    return error_text(e);
  }
  return "no error";
}

std::string run(const std::vector<std::string>& argv) {
  auto r = test::run_program(argv, {}, {}, 120s);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

Json probe(const fs::path& file) {
  return Json::parse(run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "json",
                          file.string()}))["streams"][0];
}

// Browser processes and profile folders of this test process still there.
std::pair<int, int> leftovers() {
  int processes = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto cmd = files::read_file(e.path() / "cmdline");
    if (cmd && cmd->find(env->tmp->path().string() + "/morvane-chrome-") != std::string::npos) ++processes;
  }
  int folders = 0;
  for (const auto& e : fs::directory_iterator(env->tmp->path())) {
    if (e.path().filename().string().rfind("morvane-chrome-", 0) == 0) ++folders;
  }
  return {processes, folders};
}

}  // namespace

// pdfinfo pads its labels to a column that differs between versions: the figures are matched after
// any run of spaces.
bool pdf_says(const std::string& info, const std::string& label, const std::string& value) {
  return std::regex_search(info, std::regex("(^|\\n)" + label + ":\\s+" + value + "\\n"));
}

TEST(ExportFormats, PdfSheetsFollowTheDeckOrTheContentHeight) {
  // One sheet per slide, none after the last, whatever follows it (the deck's counter, an empty
  // element, nothing at all), and none between slides on the starter kit's stage.
  const fs::path deck = out_dir() / "deck.pdf";
  core::block_on(exporting::export_pdf(url("deck.html"), deck));
  std::string info = run({"pdfinfo", deck.string()});
  EXPECT_TRUE(pdf_says(info, "Pages", "3")) << info;
  EXPECT_TRUE(pdf_says(info, "Page size", "960 x 540 pts")) << info;
  for (const char* page : {"deck-plain.html", "deck-one.html", "deck-starter.html"}) {
    const fs::path other = out_dir() / (std::string(page) + ".pdf");
    core::block_on(exporting::export_pdf(url(page), other));
    info = run({"pdfinfo", other.string()});
    EXPECT_TRUE(pdf_says(info, "Pages", page == std::string("deck-one.html") ? "1" : "3")) << page << "\n" << info;
  }

  const fs::path page = out_dir() / "page.pdf";
  core::block_on(exporting::export_pdf(url("index.html"), page));
  info = run({"pdfinfo", page.string()});
  // One sheet 15 inches wide (the 1440-pixel view) and as tall as the content: the blocks' 1,800 CSS
  // pixels and the text's lines in this machine's fonts (1 CSS pixel is 0.75 pt).
  EXPECT_TRUE(pdf_says(info, "Pages", "1")) << info;
  std::smatch size;
  ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) << info;
  EXPECT_EQ(std::stod(size[1].str()), 1080.0) << info;
  EXPECT_GE(std::stod(size[2].str()), 1350.0) << info;
  EXPECT_LE(std::stod(size[2].str()), 1450.0) << info;
}

TEST(ExportFormats, ImagesAtTwiceTheirCssSizeWithSelectorsAsData) {
  struct Case {
    std::string format, file;
    std::optional<std::string> selector;
    int width, height;
    std::string codec;
  };
  const std::vector<Case> cases = {
      {"png", "whole.png", std::nullopt, 2880, 0, "png"},
      {"jpeg", "whole.jpg", std::nullopt, 2880, 0, "mjpeg"},
      {"png", "title.png", std::string("h1[id=\"title\"]"), 0, 0, "png"},
  };
  int whole_height = 0;
  for (const auto& c : cases) {
    const fs::path path = out_dir() / c.file;
    core::block_on(exporting::export_image(url("index.html"), path, c.format, c.selector));
    Json s = probe(path);
    EXPECT_EQ(s["codec_name"], c.codec) << c.file;
    if (c.width) {
      // The whole page at twice its CSS size: as wide as the 1440-pixel view, as tall as the page
      // (its text in the machine's fonts), the same for both formats.
      EXPECT_EQ(s["width"], c.width) << c.file;
      EXPECT_GE(s["height"].get<int>(), 3600) << c.file;
      EXPECT_EQ(s["height"].get<int>() % 2, 0) << c.file;
      if (whole_height) EXPECT_EQ(s["height"].get<int>(), whole_height) << c.file;
      whole_height = s["height"].get<int>();
    } else {
      EXPECT_GT(s["width"].get<int>(), 200) << c.file;
      EXPECT_LT(s["height"].get<int>(), 300) << c.file;
    }
  }
  for (const char* selector : {"#missing", "h1[", "\"'\\"}) {
    const fs::path path = out_dir() / "none.png";
    EXPECT_EQ(error_of(exporting::export_image(url("index.html"), path, "png", std::string(selector))),
              "the element to export wasn't found on the page")
        << selector;
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(ExportFormats, JobPngMeasuresTheWholePage) {
  const fs::path path = out_dir() / "full.png";
  core::block_on(exporting::export_full_page_png(url("index.html"), path));
  Json s = probe(path);
  EXPECT_EQ(s["width"], 2880);
  // As tall as the whole page at twice its CSS size (1,800 CSS pixels and more in this machine's fonts).
  EXPECT_GE(s["height"].get<int>(), 3600);
  EXPECT_EQ(s["height"].get<int>() % 2, 0);
}

TEST(ExportFormats, SvgParsesAndSelectorsThatMatchNothingFail) {
  const fs::path path = out_dir() / "page.svg";
  core::block_on(exporting::export_svg(url("index.html"), path, std::nullopt));
  auto lint = test::run_program({"xmllint", "--noout", path.string()});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  const std::string svg = files::read_whole_file(path);
  EXPECT_EQ(svg.rfind("<svg", 0), 0u) << svg.substr(0, 80);
  EXPECT_NE(svg.find("Spring “launch”"), std::string::npos);
  // The pictures are part of the drawing: the <img> and the hero's background, both as data, and
  // no address of the preview server is left in it.
  std::size_t pictures = 0;
  for (std::size_t at = svg.find("xlink:href=\"data:image/png;base64,"); at != std::string::npos;
       at = svg.find("xlink:href=\"data:image/png;base64,", at + 1)) {
    ++pictures;
  }
  EXPECT_GE(pictures, 2u) << svg.substr(0, 400);
  EXPECT_EQ(svg.find("xlink:href=\"http"), std::string::npos);

  const fs::path none = out_dir() / "none.svg";
  EXPECT_EQ(error_of(exporting::export_svg(url("index.html"), none, std::string("#missing"))),
            "couldn't convert the page to SVG");
  EXPECT_FALSE(fs::exists(none));
}

TEST(ExportFormats, StandaloneHtmlRendersWithTheNetworkOff) {
  const fs::path path = out_dir() / "page.html";
  core::block_on(exporting::export_standalone_html(url("index.html"), path));
  const std::string html = files::read_whole_file(path);
  EXPECT_EQ(html.rfind("<!doctype html>\n<html", 0), 0u);
  EXPECT_EQ(html.find("css/site.css"), std::string::npos);
  EXPECT_EQ(html.find("js/app.js"), std::string::npos);
  EXPECT_NE(html.find("https://example.invalid/x"), std::string::npos);  // away links stay
  // Whole addresses only: a.png and banana.png become two different pictures.
  std::smatch m;
  const std::string fruit = std::regex_search(html, m, std::regex(R"(\.fruit\{[^}]*\})")) ? m.str() : "";
  const std::string hero = std::regex_search(html, m, std::regex(R"(\.hero\{[^}]*\})")) ? m.str() : "";
  EXPECT_NE(fruit.find("data:image/png;base64,"), std::string::npos) << fruit;
  EXPECT_NE(hero.find("data:image/png;base64,"), std::string::npos) << hero;
  EXPECT_NE(fruit, hero);

  // Opened from its own file, offline, in a fresh browser: styles, script and picture are there.
  const fs::path alone = out_dir() / "alone" / "page.html";
  fs::create_directories(alone.parent_path());
  fs::copy_file(path, alone, fs::copy_options::overwrite_existing);
  Json seen = core::block_on([&]() -> boost::asio::awaitable<Json> {
    auto session = co_await render::launch_renderer();
    Json offline = {{"offline", true}, {"latency", 0}, {"downloadThroughput", 0}, {"uploadThroughput", 0}};
    co_await render::cdp_call(session, "Network.enable", Json::object());
    co_await render::cdp_call(session, "Network.emulateNetworkConditions", offline);
    co_await render::open_page(session, "file://" + alone.string(), 1440, 900, 1.0);
    Json v = co_await render::evaluate(
        session,
        "({ran: document.documentElement.dataset.ran || null, img: document.images[0].naturalWidth,"
        " hero: getComputedStyle(document.querySelector('.hero')).backgroundImage.slice(0, 20)})");
    render::close_browser(session);
    co_return v;
  }());
  EXPECT_EQ(seen["ran"], "yes") << seen.dump();
  EXPECT_EQ(seen["img"], 4) << seen.dump();
  EXPECT_EQ(seen["hero"], "url(\"data:image/png;") << seen.dump();  // the first 20 characters
}

TEST(ExportFormats, PowerPointSlidesMatchTheDeck) {
  const fs::path path = out_dir() / "deck.pptx";
  core::block_on(exporting::export_pptx(url("deck.html"), path));
  const std::string list = run({"zipinfo", "-1", path.string()});
  int slides = 0;
  for (const auto& line : text::split_lines(list)) {
    if (std::regex_match(line, std::regex(R"(ppt/slides/slide\d+\.xml)"))) ++slides;
  }
  EXPECT_EQ(slides, 3) << list;
  for (int i = 1; i <= 3; ++i) {
    const std::string xml = run({"unzip", "-p", path.string(), "ppt/slides/slide" + std::to_string(i) + ".xml"});
    // The heading is upper-cased text laid over the picture; the counter is not on any slide.
    EXPECT_NE(xml.find("SLIDE " + std::to_string(i)), std::string::npos) << xml.substr(0, 400);
    EXPECT_NE(xml.find("Point " + std::to_string(i)), std::string::npos);
    EXPECT_EQ(xml.find("1/3"), std::string::npos);
    EXPECT_NE(xml.find("<p:pic>"), std::string::npos);
  }
}

TEST(ExportFormats, VideoIsH264At30FpsWithOneFramePerThirtiethAndSeeksThePage) {
  const fs::path path = out_dir() / "clip.mp4";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
  core::block_on(exporting::export_video_frames(url("motion/clip.html"), path,
                                                [&](std::uint32_t i, std::uint32_t n) {
                                                  reports.emplace_back(i, n);
                                                }));
  Json s = probe(path);
  EXPECT_EQ(s["codec_name"], "h264");
  EXPECT_EQ(s["r_frame_rate"], "30/1");
  EXPECT_EQ(s["nb_read_frames"], "30");
  EXPECT_EQ(s["width"], 320);  // 321 × 181 made even
  EXPECT_EQ(s["height"], 180);
  ASSERT_EQ(reports.size(), 30u);
  EXPECT_EQ(reports.back(), std::make_pair(29u, 30u));

  const fs::path not_video = out_dir() / "not-video.mp4";
  EXPECT_EQ(error_of(exporting::export_video_frames(url("index.html"), not_video)),
            "this page isn't a video (it needs morvane:type \"video\" and a morvane:duration)");
  EXPECT_FALSE(fs::exists(not_video));
}

TEST(ExportJob, PublishesProgressThenOneFinishEventAndZipsTheProject) {
  auto job_for = [](std::string format, std::optional<std::string> page, fs::path out) {
    pages::ExportJob job;
    job.project_id = "p1";
    job.project_folder = env->root->path() / "Spring Deck";
    job.format = std::move(format);
    job.output_file = std::move(out);
    if (page) job.page_address = url(*page);
    return job;
  };
  put(env->root->path() / "Spring Deck/node_modules/x.js", "x");
  put(env->root->path() / "Spring Deck/.git/HEAD", "ref");
  const fs::path zip = out_dir() / "Spring Deck.zip";
  core::block_on(exporting::run_export(job_for("zip", std::nullopt, zip)));
  // A job given the name its start took (the hidden partial file), as the export command does.
  pages::ExportJob failing = job_for("png", std::nullopt, {});
  failing.partial = pages::reserve_download(out_dir(), "none", "png");
  failing.output_file = failing.partial->final_path();
  const fs::path none = failing.output_file;
  const fs::path none_partial = failing.partial->path();
  EXPECT_TRUE(fs::exists(none_partial));
  core::block_on(exporting::run_export(std::move(failing)));
  core::block_on(exporting::run_export(job_for("mp4", std::string("motion/clip.html"), out_dir() / "job.mp4")));

  std::vector<Json> seen;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && seen.size() < 36) {
    if (auto item = env->events->try_next()) {
      if (item->kind == events::EventReceiver::Item::Kind::message) seen.push_back(Json::parse(item->text));
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_GE(seen.size(), 36u);
  EXPECT_EQ(seen[0]["name"], "export-progress");
  EXPECT_EQ(seen[0]["payload"], Json({{"projectId", "p1"}, {"format", "zip"}, {"progress", 0.0}}));
  // The folder is the test's own, so its name is its path (Downloads and the home folder have names).
  const std::string folder = zip.parent_path().string();
  EXPECT_EQ(seen[1]["payload"], Json({{"projectId", "p1"}, {"format", "zip"}, {"ok", true}, {"path", zip.string()},
                                      {"folder", folder}, {"folderName", folder}}));
  EXPECT_EQ(seen[3]["payload"], Json({{"projectId", "p1"}, {"format", "png"}, {"ok", false},
                                      {"message", "choose a page to export"}}));
  EXPECT_FALSE(fs::exists(none));  // the name taken went back, and its partial file with it
  EXPECT_FALSE(fs::exists(none_partial));
  // The video: 0, then 0.95 × k / 30 for every frame, then 1, then the file.
  EXPECT_EQ(seen[4]["payload"]["progress"], 0.0);
  for (int k = 1; k <= 30; ++k) {
    EXPECT_DOUBLE_EQ(seen[4 + k]["payload"]["progress"].get<double>(), k / 30.0 * 0.95) << k;
  }
  EXPECT_EQ(seen[35]["payload"]["progress"], 1.0);

  const std::string names = run({"zipinfo", "-1", zip.string()});
  EXPECT_NE(names.find("Spring Deck/index.html\n"), std::string::npos) << names;
  EXPECT_NE(names.find("Spring Deck/css/site.css\n"), std::string::npos);
  EXPECT_EQ(names.find("node_modules"), std::string::npos);
  EXPECT_EQ(names.find(".git"), std::string::npos);
}

TEST(ExportSessions, NothingOfABrowserOutlivesTwentyExportsFailedOnesIncluded) {
  for (int i = 0; i < 20; ++i) {
    const fs::path path = out_dir() / ("round-" + std::to_string(i) + ".png");
    if (i % 4 == 3) {
      error_of(exporting::export_image(url("index.html"), path, "png", std::string("#missing")));
    } else if (i % 8 == 2) {
      error_of(exporting::export_video_frames(url("index.html"), path));
    } else if (i % 8 == 6) {
      const fs::path video = out_dir() / ("round-" + std::to_string(i) + ".mp4");
      EXPECT_NE(error_of(exporting::export_video_frames(url("motion/breaks.html"), video)).find("no frame seven"),
                std::string::npos);
    } else {
      core::block_on(exporting::export_image(url("deck.html"), path, i % 2 ? "jpeg" : "png", std::nullopt));
    }
  }
  EXPECT_EQ(leftovers(), std::make_pair(0, 0));
}

// ---- what the user gets: every file read back as pixels or text and compared with the page ----

namespace {

using test::Apart;
using test::apart;
using test::describe;
using test::Pixels;
using test::pixels_of;

// The same page as a user's screen shows it (a browser of the test's own), its pictures named
// after what they show.
class Screen : public test::PageScreen {
 public:
  fs::path shot(const std::string& name, std::optional<std::array<double, 4>> clip = std::nullopt) {
    return test::PageScreen::shot(out_dir() / ("screen-" + name + ".png"), clip);
  }
};

// A page's text with every run of white space one blank, trimmed.
std::string words(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\f') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

TEST(ExportOutput, EachPdfSheetShowsItsSlideAtItsOwnSizeAndHoldsItsText) {
  struct Case {
    std::string page;
    int w, h;
    bool stage;
    std::string heading;
  };
  const std::vector<Case> cases = {
      {"stage-1920.html", 1920, 1080, true, "Slide"},
      {"stage-1280.html", 1280, 720, true, "Slide"},
      {"deck.html", 1280, 720, false, "SLIDE"},
  };
  Screen screen;
  for (const auto& c : cases) {
    const fs::path pdf = out_dir() / (c.page + ".pdf");
    core::block_on(exporting::export_pdf(url(c.page), pdf));
    const std::string info = run({"pdfinfo", pdf.string()});
    EXPECT_TRUE(pdf_says(info, "Pages", "3")) << c.page << "\n" << info;
    screen.open(url(c.page), c.w, c.h);
    for (int n = 1; n <= 3; ++n) {
      const std::string at = c.page + " sheet " + std::to_string(n);
      // The slide as the screen shows it at its own size: the stage showing that slide alone, or
      // the plain deck's slide in its place on the page.
      fs::path slide;
      if (c.stage) {
        screen.run("document.querySelector('deck-stage').show(" + std::to_string(n) +
                   "); new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
        slide = screen.shot(c.page + "-" + std::to_string(n));
      } else {
        slide = screen.shot(c.page + "-" + std::to_string(n),
                            std::array<double, 4>{0, static_cast<double>((n - 1) * c.h), static_cast<double>(c.w),
                                                  static_cast<double>(c.h)});
      }
      const fs::path prefix = out_dir() / (c.page + "-sheet-" + std::to_string(n));
      run({"pdftoppm", "-r", "96", "-f", std::to_string(n), "-l", std::to_string(n), "-singlefile", "-png",
           pdf.string(), prefix.string()});
      const fs::path sheet = prefix.string() + ".png";
      const Apart d = apart(pixels_of(sheet, 96, 54), pixels_of(slide, 96, 54));
      EXPECT_LT(d.mean, 4.0) << at << ": " << describe(d);
      EXPECT_LT(d.far, 0.02) << at << ": " << describe(d);
      EXPECT_EQ(words(run({"pdftotext", "-f", std::to_string(n), "-l", std::to_string(n), pdf.string(), "-"})),
                c.heading + " " + std::to_string(n) + " Point " + std::to_string(n))
          << at;
    }
  }
}

TEST(ExportOutput, VideoFramesShowTheMovingBoxWhereThePageHasItAndAStillPageStaysStill) {
  const fs::path moving = out_dir() / "move.mp4";
  core::block_on(exporting::export_video_frames(url("motion/move.html"), moving));
  const std::size_t frame_size = 320 * 180 * 3;
  const std::string frames =
      run({"ffmpeg", "-v", "error", "-i", moving.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  ASSERT_EQ(frames.size(), 60 * frame_size);
  auto pixel = [&](std::size_t frame, int x, int y, int c) {
    return static_cast<unsigned char>(frames[frame * frame_size + (static_cast<std::size_t>(y) * 320 + x) * 3 + c]);
  };
  struct Case {
    double seconds;
    int left;  // the box's left edge: 140 pixels a second
  };
  for (const Case c : {Case{0.5, 70}, Case{1.0, 140}, Case{1.5, 210}}) {
    const auto frame = static_cast<std::size_t>(c.seconds * 30);
    int first = -1, last = -1;
    for (int x = 0; x < 320; ++x) {
      if (pixel(frame, x, 20, 0) > 150 && pixel(frame, x, 20, 1) < 90 && pixel(frame, x, 20, 2) < 90) {
        if (first < 0) first = x;
        last = x;
      }
    }
    EXPECT_NEAR(first, c.left, 3) << c.seconds << " s";
    EXPECT_NEAR(last, c.left + 39, 3) << c.seconds << " s";
    // The white page around it, behind the box's path and below it.
    for (const auto& [x, y] : {std::pair{c.left - 30, 20}, std::pair{c.left + 70, 20}, std::pair{160, 120}}) {
      if (x < 0 || x >= 320) continue;
      for (int ch = 0; ch < 3; ++ch) EXPECT_GE(static_cast<int>(pixel(frame, x, y, ch)), 250) << c.seconds << " s at " << x << "," << y;
    }
  }

  const fs::path still = out_dir() / "still.mp4";
  core::block_on(exporting::export_video_frames(url("motion/still.html"), still));
  const fs::path first = out_dir() / "still-first.png";
  const fs::path last = out_dir() / "still-last.png";
  run({"ffmpeg", "-v", "error", "-y", "-i", still.string(), "-vf", "select=eq(n\\,0)", "-frames:v", "1", first.string()});
  run({"ffmpeg", "-v", "error", "-y", "-i", still.string(), "-vf", "select=eq(n\\,29)", "-frames:v", "1", last.string()});
  // Equal within the encoder's loss: on a grid of 4 × 4 blocks no pixel is more than 32 levels off.
  const Apart d = apart(pixels_of(first, 80, 45), pixels_of(last, 80, 45));
  EXPECT_LT(d.mean, 1.0) << describe(d);
  EXPECT_EQ(d.far, 0.0) << describe(d);
}

TEST(ExportOutput, PicturesSvgAndStandaloneHtmlShowThePage) {
  Screen screen;
  screen.open(url("index.html"), 1440, 900);
  const double height = screen.run("document.documentElement.scrollHeight").get<double>();
  const fs::path page = screen.shot("index", std::array<double, 4>{0, 0, 1440, height});
  const int gw = 144;
  const int gh = static_cast<int>(height / 10);
  const Pixels want = pixels_of(page, gw, gh);

  const fs::path png = out_dir() / "shown.png";
  const fs::path jpeg = out_dir() / "shown.jpg";
  const fs::path job_png = out_dir() / "shown-job.png";
  const fs::path svg = out_dir() / "shown.svg";
  const fs::path html = out_dir() / "standalone" / "shown.html";
  fs::create_directories(html.parent_path());
  core::block_on(exporting::export_image(url("index.html"), png, "png", std::nullopt));
  core::block_on(exporting::export_image(url("index.html"), jpeg, "jpeg", std::nullopt));
  core::block_on(exporting::export_full_page_png(url("index.html"), job_png));
  core::block_on(exporting::export_svg(url("index.html"), svg, std::nullopt));
  core::block_on(exporting::export_standalone_html(url("index.html"), html));

  struct Case {
    std::string name;
    fs::path picture;  // the file itself, or the browser's picture of it
    const Pixels* want;
    double mean;
  };
  std::vector<Case> cases = {{"png", png, &want, 2.0}, {"jpeg", jpeg, &want, 3.0}, {"job png", job_png, &want, 2.0}};
  // The SVG (a drawing of the page's whole area) drawn by the browser, the standalone file opened
  // from its own folder with the network off: each as tall as the page.
  screen.open("file://" + svg.string(), 1440, 900);
  cases.push_back({"svg", screen.shot("svg", std::array<double, 4>{0, 0, 1440, height}), &want, 4.0});
  screen.offline();
  screen.open("file://" + html.string(), 1440, 900);
  cases.push_back({"html", screen.shot("html", std::array<double, 4>{0, 0, 1440, height}), &want, 2.0});
  for (const auto& c : cases) {
    const Apart d = apart(pixels_of(c.picture, gw, gh), *c.want);
    EXPECT_LT(d.mean, c.mean) << c.name << ": " << describe(d);
    EXPECT_LT(d.far, 0.02) << c.name << ": " << describe(d);
  }
}

TEST(ExportOutput, EachPowerPointSlideHoldsItsOwnSlidesText) {
  for (const auto& [page, heading] : {std::pair{"stage-1280.html", "Slide"}, std::pair{"deck.html", "SLIDE"}}) {
    const fs::path path = out_dir() / (std::string(page) + ".pptx");
    core::block_on(exporting::export_pptx(url(page), path));
    for (int n = 1; n <= 3; ++n) {
      const std::string xml =
          run({"unzip", "-p", path.string(), "ppt/slides/slide" + std::to_string(n) + ".xml"});
      std::string texts;
      const std::regex run_text("<a:t>([^<]*)</a:t>");
      for (auto it = std::sregex_iterator(xml.begin(), xml.end(), run_text); it != std::sregex_iterator(); ++it) {
        texts += (*it)[1].str() + " ";
      }
      EXPECT_EQ(words(texts), std::string(heading) + " " + std::to_string(n) + " Point " + std::to_string(n))
          << page << " slide " << n;
    }
  }
}

TEST(ExportOutput, AMissingOrRefusedPageFailsEveryFormatNamingThePageAndLeavesNoFile) {
  // A page that isn't there, and one outside the project (the browser resolves the "..", so the
  // preview server is asked for another project's file and refuses it).
  for (const auto& [page, error] :
       {std::pair<std::string, std::string>{"missing.html", "missing.html doesn't exist in the project"},
        {"../Spring Deck/index.html",
         "couldn't open ../Spring Deck/index.html: the preview server answered HTTP 403"}}) {
    for (const std::string format : {"pdf", "png", "jpeg", "svg", "html", "pptx", "mp4"}) {
      const fs::path path = out_dir() / ("gone." + format);
      EXPECT_EQ(error_of(exporting::export_page_now(format, url(page), path)), error) << format;
      EXPECT_FALSE(fs::exists(path)) << format;
    }
  }
  // The export job: its one finish event says so, and the reserved name goes back.
  pages::ExportJob job;
  job.project_id = "p1";
  job.project_folder = env->root->path() / "Spring Deck";
  job.format = "png";
  job.output_file = out_dir() / "gone-job.png";
  job.page_address = url("missing.html");
  while (env->events->try_next()) {
  }
  core::block_on(exporting::run_export(job));
  auto finished = test::next_event(*env->events, "export-finished", 10s,
                                   [](const Json& payload) { return payload["format"] == "png"; });
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, Json({{"projectId", "p1"}, {"format", "png"}, {"ok", false},
                             {"message", "missing.html doesn't exist in the project"}}));
  EXPECT_FALSE(fs::exists(job.output_file));
  EXPECT_FALSE(fs::exists(files::partial_path_for(job.output_file)));
}

TEST(ExportOutput, ADeckOnTheStageIsReadyWithoutTheWholeReadinessWait) {
  // The stage puts the slide's number in the address as it starts; the page is still the one
  // asked for, so opening it ends at the first check that finds the document complete instead of
  // checking it again and again for 200 checks (10 s). Counted in the page, not timed: a busy
  // machine makes a right open slow too.
  Screen screen;
  screen.open(url("stage-counted.html"), 1280, 720);
  EXPECT_EQ(screen.run("location.hash"), "#1");
  const Json reads = screen.run("window.addressReads");
  ASSERT_TRUE(reads.is_number()) << reads.dump();
  EXPECT_GE(reads.get<int>(), 1);
  EXPECT_LE(reads.get<int>(), 2);
}

namespace {

// A program of a user's machine run to its end with a home and a settings folder of its own in
// `home` (Inkscape and LibreOffice keep their settings there); its error text when it fails.
std::string run_viewer(const std::vector<std::string>& argv, const fs::path& home) {
  fs::create_directories(home);
  auto r = test::run_program(argv, {}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_CACHE_HOME=" + (home / "cache").string()},
                             300s);
  if (r.exit_code != 0) return argv[0] + " failed (" + std::to_string(r.exit_code) + "): " + r.err;
  return {};
}

// The SVG export of a page, made once for all the tests of this process that open it.
fs::path svg_export(const std::string& page) {
  static std::mutex lock;
  static std::map<std::string, fs::path> made;
  std::lock_guard guard(lock);
  auto found = made.find(page);
  if (found != made.end()) return found->second;
  const fs::path path = out_dir() / "svg" / (page + ".svg");
  fs::create_directories(path.parent_path());
  core::block_on(exporting::export_svg(url(page), path, std::nullopt));
  made.emplace(page, path);
  return path;
}


// The pages the SVG viewers are given, each compared with the page on the screen: a poster laid
// out with absolute positioning on the html element's background, with boxes without a fill or
// half transparent and an SVG file as a picture, in installed faces; and a page set in a web font,
// which only browsers are given (librsvg and Inkscape don't read the faces a file carries and
// show every text in the installed ones).
const std::vector<std::string> kInstalledFacePages = {"poster.html"};
const std::vector<std::string> kEverySvgPage = {"poster.html", "type.html"};

// Each page's SVG drawn by a viewer (into the PNG file it is given; it answers its error text, or
// nothing) against the page as a screen shows it in a 1440 × 900 window, on a grid of 10 × 10
// pixel blocks.
void expect_svg_viewer_shows_the_pages(
    const std::string& viewer, const std::vector<std::string>& pages,
    const std::function<std::string(Screen&, const fs::path&, const fs::path&)>& draw) {
  Screen screen;
  for (const auto& page : pages) {
    screen.open(url(page), 1440, 900);
    const Pixels want = pixels_of(screen.shot(page), 144, 90);
    const fs::path svg = svg_export(page);
    const fs::path png = out_dir() / "svg" / (viewer + "-" + page + ".png");
    const std::string failed = draw(screen, svg, png);
    ASSERT_EQ(failed, "") << viewer << ", " << page;
    const Apart d = apart(pixels_of(png, 144, 90), want);
    EXPECT_LT(d.mean, 3.0) << viewer << ", " << page << ": " << describe(d);
    EXPECT_LT(d.far, 0.02) << viewer << ", " << page << ": " << describe(d);
  }
}

}  // namespace

TEST(SvgInViewers, LibrsvgDrawsEachPageAsTheScreenShowsIt) {
  expect_svg_viewer_shows_the_pages("librsvg", kInstalledFacePages, [](Screen&, const fs::path& svg, const fs::path& png) {
    return run_viewer({"rsvg-convert", "-o", png.string(), svg.string()}, out_dir() / "librsvg-home");
  });
}

TEST(SvgInViewers, InkscapeDrawsEachPageAsTheScreenShowsIt) {
  expect_svg_viewer_shows_the_pages("inkscape", kInstalledFacePages, [](Screen&, const fs::path& svg, const fs::path& png) {
    return run_viewer({"inkscape", "--export-type=png", "--export-filename=" + png.string(), svg.string()},
                      out_dir() / "inkscape-home");
  });
}

TEST(SvgInViewers, ABrowserDrawsEachPageAsTheScreenShowsIt) {
  expect_svg_viewer_shows_the_pages("browser", kEverySvgPage, [](Screen& screen, const fs::path& svg, const fs::path& png) {
    screen.open("file://" + svg.string(), 1440, 900);
    fs::copy_file(screen.shot("svg-" + svg.filename().string()), png, fs::copy_options::overwrite_existing);
    return std::string();
  });
}

TEST(SvgInViewers, TheFileCarriesItsPicturesFacesAndPageLinksAndAnEmptyDrawingFails) {
  const std::string poster = files::read_whole_file(svg_export("poster.html"));
  EXPECT_NE(poster.find("width=\"1440\" height=\"900\""), std::string::npos) << poster.substr(0, 400);
  EXPECT_NE(poster.find("data:image/svg+xml;base64,"), std::string::npos);
  EXPECT_NE(poster.find("href=\"#top\""), std::string::npos);
  EXPECT_EQ(poster.find(env->base), std::string::npos);
  EXPECT_EQ(poster.find("rgba("), std::string::npos);
  // The faces the page uses travel with the file, those it doesn't use stay behind.
  const std::string type = files::read_whole_file(svg_export("type.html"));
  EXPECT_NE(type.find("@font-face{src:url(\"data:font/ttf;base64,"), std::string::npos) << type.substr(0, 600);
  EXPECT_NE(type.find("Test Display"), std::string::npos);
  EXPECT_EQ(type.find("Test Unused"), std::string::npos);
  // An element with no size draws nothing: the export says so and writes no file.
  const fs::path none = out_dir() / "svg" / "nothing.svg";
  EXPECT_EQ(error_of(exporting::export_svg(url("poster.html"), none, std::string("#nothing"))),
            "couldn't convert the page to SVG: it draws nothing (its drawn area has no width or no height)");
  EXPECT_FALSE(fs::exists(none));
}

namespace {

// The lines of text on one page of a PDF as pdftotext lays them out: their words (joined by one
// blank) and their boxes, in points.
using test::TextLine;

std::vector<TextLine> pdf_lines(const fs::path& pdf, int page) {
  std::vector<TextLine> words = test::pdf_words(pdf, page);
  // Words whose bottoms are within a third of their height of each other share a line.
  std::sort(words.begin(), words.end(), [](const TextLine& a, const TextLine& b) { return a.y1 < b.y1; });
  std::vector<TextLine> lines;
  std::vector<std::vector<TextLine>> members;
  for (const auto& w : words) {
    if (!lines.empty() && std::abs(w.y1 - lines.back().y1) < (w.y1 - w.y0) / 3) {
      members.back().push_back(w);
      auto& l = lines.back();
      l = {"", std::min(l.x0, w.x0), std::min(l.y0, w.y0), std::max(l.x1, w.x1), std::max(l.y1, w.y1)};
    } else {
      lines.push_back(w);
      members.push_back({w});
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::sort(members[i].begin(), members[i].end(), [](const TextLine& a, const TextLine& b) { return a.x0 < b.x0; });
    lines[i].words.clear();
    for (const auto& w : members[i]) lines[i].words += (lines[i].words.empty() ? "" : " ") + w.words;
  }
  return lines;
}

}  // namespace

TEST(PowerPointInImpress, EachSlideShowsAsThePageWithItsListMarkersAndNoTextOverAnother) {
  struct Case {
    std::string page;
    std::vector<std::vector<std::string>> lines;  // per slide, top to bottom
  };
  const std::vector<Case> cases = {
      {"pitch.html",
       {{"Harbour Lights Festival", "Three nights by the water"},
        {"What we bring", "• Lanterns", "• Music", "• Food stalls"},
        {"How it runs", "1. Set up", "2. Open the gates", "3. Clear away"}}},
      {"stage-1280.html", {{"Slide 1", "Point 1"}, {"Slide 2", "Point 2"}, {"Slide 3", "Point 3"}}},
  };
  // Every presentation is opened by one run of LibreOffice (its start is most of its time).
  const fs::path home = out_dir() / "impress-home";
  const fs::path folder = out_dir() / "impress";
  fs::create_directories(folder);
  std::vector<std::string> convert = {"soffice", "--headless", "--norestore",
                                      "-env:UserInstallation=file://" + (home / "lo").string(), "--convert-to", "pdf",
                                      "--outdir", folder.string()};
  for (const auto& c : cases) {
    const fs::path pptx = folder / (c.page + ".pptx");
    core::block_on(exporting::export_pptx(url(c.page), pptx));
    convert.push_back(pptx.string());
  }
  ASSERT_EQ(run_viewer(convert, home), "");
  Screen screen;
  for (const auto& c : cases) {
    const fs::path pptx = folder / (c.page + ".pptx");
    const fs::path pdf = folder / (c.page + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << c.page;
    screen.open(url(c.page), 1280, 720);
    for (std::size_t n = 1; n <= c.lines.size(); ++n) {
      const std::string at = c.page + " slide " + std::to_string(n);
      screen.run("document.querySelector('deck-stage').show(" + std::to_string(n) +
                 "); new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))");
      const fs::path slide = screen.shot(c.page + "-slide-" + std::to_string(n));
      const fs::path prefix = pptx.parent_path() / (c.page + "-" + std::to_string(n));
      run({"pdftoppm", "-f", std::to_string(n), "-l", std::to_string(n), "-scale-to-x", "1280", "-scale-to-y", "720",
           "-singlefile", "-png", pdf.string(), prefix.string()});
      const Apart d = apart(pixels_of(prefix.string() + ".png", 128, 72), pixels_of(slide, 128, 72));
      // The viewer has neither the web face nor the browser's sans-serif face: its own faces are
      // wider, which moves the ends of the lines.
      EXPECT_LT(d.mean, 8.0) << at << ": " << describe(d);
      EXPECT_LT(d.far, 0.10) << at << ": " << describe(d);
      // Each of the page's lines is one line on the slide, markers first, and no line runs over another.
      const auto lines = pdf_lines(pdf, static_cast<int>(n));
      std::vector<std::string> shown;
      for (const auto& line : lines) shown.push_back(line.words);
      EXPECT_EQ(shown, c.lines[n - 1]) << at;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
          const double across = std::min(lines[i].x1, lines[j].x1) - std::max(lines[i].x0, lines[j].x0);
          const double down = std::min(lines[i].y1, lines[j].y1) - std::max(lines[i].y0, lines[j].y0);
          EXPECT_FALSE(across > 1 && down > 1) << at << ": \"" << lines[i].words << "\" runs over \"" << lines[j].words << "\"";
        }
      }
    }
  }
}
