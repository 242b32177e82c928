// Pages a designer makes (tests/export/designer/: a landing page with a sticky header, radial and
// linear gradients and in-page links; a card grid of cover photos; a dark dashboard with figures
// side by side and an inline SVG chart; a six-slide deck on the starter stage with a two-line
// headline, a two-column slide, a full-bleed photo slide with its caption at the bottom, figures
// side by side, an author line after an avatar dot and text pasted with control characters; a
// deck of its own that hides the slides it doesn't show) exported to SVG and PowerPoint through
// the program's own export command, each file opened in the programs people open it in (librsvg,
// Inkscape and a browser for SVG; LibreOffice Impress for PowerPoint, read back with poppler) and
// compared with the page as a browser shows it: by pixels, and by where each line of text lies.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/runtime.hpp"
#include "render/rendering_session.hpp"
#include "support/page_pictures.hpp"
#include "support/program_run.hpp"
#include "support/support.hpp"

using namespace morvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDesignToken = "designer-pages-token-0123456789";

std::string must_run(const std::vector<std::string>& argv, const fs::path& home = {}) {
  std::vector<std::string> env;
  if (!home.empty()) {
    fs::create_directories(home);
    env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
           "XDG_CACHE_HOME=" + (home / "cache").string()};
  }
  auto r = test::run_program(argv, {}, env, 300s);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

// The mean channel difference of two pictures on a w × h grid and the share of cells with a
// channel more than 32 levels off.
std::pair<double, double> difference(const fs::path& a, const fs::path& b, int w, int h) {
  const test::Apart d = test::apart(test::pixels_of(a, w, h), test::pixels_of(b, w, h));
  return {d.mean, d.far};
}

// Shows slide n of the page's deck (the starter stage's, or a deck's own .current mark) and waits
// for it to be drawn.
std::string show_slide(int n) {
  return "(() => { const stage = document.querySelector('deck-stage'); if (stage) stage.show(" + std::to_string(n) +
         "); else document.querySelectorAll('.slide').forEach((s, i) => s.classList.toggle('current', i === " +
         std::to_string(n - 1) + ")); return new Promise((r) => requestAnimationFrame(() => "
         "requestAnimationFrame(() => r(true)))); })()";
}

using Line = test::TextLine;

// The lines on one page of a PDF: the words of one row, texts side by side (words more than half
// their height apart) as lines of their own.
std::vector<Line> lines_of(const fs::path& pdf, int page) {
  std::vector<Line> words = test::pdf_words(pdf, page);
  std::sort(words.begin(), words.end(), [](const Line& a, const Line& b) { return a.y1 < b.y1; });
  std::vector<std::vector<Line>> rows;
  for (const auto& w : words) {
    if (!rows.empty() && std::abs(w.y1 - rows.back().front().y1) < (w.y1 - w.y0) / 3) rows.back().push_back(w);
    else rows.push_back({w});
  }
  std::vector<Line> lines;
  for (auto& row : rows) {
    std::sort(row.begin(), row.end(), [](const Line& a, const Line& b) { return a.x0 < b.x0; });
    // Words of one row more than half their height apart are texts side by side.
    for (const auto& w : row) {
      if (!lines.empty() && std::abs(lines.back().y1 - w.y1) < 0.5 && w.x0 - lines.back().x1 < (w.y1 - w.y0) / 2) {
        auto& l = lines.back();
        l.words += " " + w.words;
        l.x1 = std::max(l.x1, w.x1);
        l.y0 = std::min(l.y0, w.y0);
      } else {
        lines.push_back(w);
      }
    }
  }
  return lines;
}

class DesignerPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The runtime, started by this binary's environment, drives the test's own browser.
    run_ = new test::ProgramRun;
    fs::create_directories(run_->home.path() / "Downloads");
    run_->start({"MORVANE_PORT=0", "MORVANE_WEB_TOKEN=" + kDesignToken}, true);
    const auto made = run_->call("create_project", json::compact(Json{{"name", "Designer"}}),
                                 {"x-morvane-token: " + kDesignToken, "Content-Type: application/json"}, 60s);
    ASSERT_EQ(made.status, 200) << made.body;
    const Json project = json::parse(made.body).value_or(Json::object());
    id_ = project.value("id", "");
    folder_ = project.value("path", "");
    ASSERT_FALSE(folder_.empty());
    for (const auto& entry : fs::directory_iterator(fs::path(MORVANE_TEST_DIR) / "designer")) {
      fs::copy_file(entry.path(), folder_ / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    files::write_file_atomic(folder_ / "deck.js", std::string(resources::find("starter/deck.js").value()));
    fs::create_directories(folder_ / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf", folder_ / "fonts/condensed.ttf",
                  fs::copy_options::overwrite_existing);
    // Photos with a picture in every part (a cut or letterboxed photo reads differently).
    fs::create_directories(folder_ / "photos");
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=960x540", "-frames:v", "1", "-q:v", "3",
              (folder_ / "photos/wide.jpg").string()});
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=400x720", "-frames:v", "1", "-q:v", "3",
              (folder_ / "photos/tall.jpg").string()});
    const auto base = run_->call("preview_base", json::compact(Json{{"id", id_}}),
                                 {"x-morvane-token: " + kDesignToken, "Content-Type: application/json"});
    ASSERT_EQ(base.status, 200) << base.body;
    base_ = json::parse(base.body).value_or(Json("")).get<std::string>();
  }

  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  // The page exported by export_now into a folder of the test's own, under the page's name.
  static fs::path exported(const std::string& page, const std::string& format) {
    static std::map<std::string, fs::path> made;
    const std::string key = page + "." + format;
    if (made.count(key)) return made[key];
    const auto a = run_->call("export_now", json::compact(Json{{"id", id_}, {"format", format}, {"page", page}}),
                              {"x-morvane-token: " + kDesignToken, "Content-Type: application/json"}, 300s);
    EXPECT_EQ(a.status, 200) << page << " " << format << ": " << a.body;
    const fs::path written = json::parse(a.body).value_or(Json("")).get<std::string>();
    const fs::path out = out_dir() / (page + "." + format);
    if (!written.empty() && fs::exists(written)) fs::rename(written, out);
    made[key] = out;
    return out;
  }

  static fs::path out_dir() {
    static files::TempDir dir("morvane-designer-out-");
    return dir.path();
  }

  static std::string page_url(const std::string& page) { return base_ + page + "?raw=1"; }

  static test::ProgramRun* run_;
  static std::string id_;
  static fs::path folder_;
  static std::string base_;
};

test::ProgramRun* DesignerPages::run_ = nullptr;
std::string DesignerPages::id_;
fs::path DesignerPages::folder_;
std::string DesignerPages::base_;

// The pages in installed faces go to every viewer; the deck set in a web face to the browser only
// (librsvg and Inkscape don't read the faces the file carries, and set its text in installed ones).
struct SvgPage {
  std::string page;
  bool installed_faces;
};
const std::vector<SvgPage> kSvgPages = {
    {"landing.html", true}, {"cards.html", true}, {"dashboard.html", true}, {"stage.html", true}, {"deck.html", false}};

}  // namespace

// Each SVG is well-formed XML (page text with a vertical tab, a form feed, U+0001 and U+FFFE
// included), keeps in-page links relative and drops links to the preview server, and librsvg,
// Inkscape and a browser each draw it as the browser shows the page: the radial hero, the 55 %
// stop, cover photos cut and not letterboxed, and the deck's slide text at the size the stage
// draws it.
TEST_F(DesignerPages, EverySvgViewerDrawsThePageAsTheBrowserShowsIt) {
  test::PageScreen view;
  for (const auto& [page, installed_faces] : kSvgPages) {
    SCOPED_TRACE(page);
    const fs::path svg = exported(page, "svg");
    ASSERT_TRUE(fs::exists(svg));
    must_run({"xmllint", "--noout", svg.string()});
    const std::string text = files::read_whole_file(svg);
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
    view.open(page_url(page), 1440, 900);
    const double height = view.run("Math.max(document.documentElement.scrollHeight, document.body.scrollHeight)").get<double>();
    const fs::path want_png = out_dir() / (page + "-page.png");
    view.shot(want_png, std::array<double, 4>{0, 0, 1440, height});
    const int gw = 144;
    const int gh = static_cast<int>(height / 10);
    struct Viewer {
      std::string name;
      std::vector<std::string> argv;
    };
    const fs::path rsvg_png = out_dir() / (page + "-librsvg.png");
    const fs::path inkscape_png = out_dir() / (page + "-inkscape.png");
    const fs::path browser_png = out_dir() / (page + "-browser.png");
    std::vector<std::pair<std::string, fs::path>> drawn;
    if (installed_faces) {
      must_run({"rsvg-convert", "-o", rsvg_png.string(), svg.string()});
      must_run({"inkscape", "--export-type=png", "--export-filename=" + inkscape_png.string(), svg.string()},
               out_dir() / "inkscape-home");
      drawn = {{"librsvg", rsvg_png}, {"inkscape", inkscape_png}};
    }
    view.open("file://" + svg.string(), 1440, 900);
    view.shot(browser_png, std::array<double, 4>{0, 0, 1440, height});
    drawn.emplace_back("browser", browser_png);
    for (const auto& [name, png] : drawn) {
      const auto [mean, far] = difference(png, want_png, gw, gh);
      EXPECT_LT(mean, 4.0) << name << ": far " << far;
      EXPECT_LT(far, 0.03) << name << ": mean " << mean;
    }
  }
  // The landing page's links: the page's own places stay, the program's address goes.
  const std::string landing = files::read_whole_file(exported("landing.html", "svg"));
  EXPECT_NE(landing.find("href=\"#\""), std::string::npos);
  EXPECT_NE(landing.find("href=\"#pricing\""), std::string::npos);
  EXPECT_NE(landing.find("href=\"https://example.com/help\""), std::string::npos);
  EXPECT_EQ(landing.find("about.html"), std::string::npos);
  EXPECT_NE(landing.find("<radialGradient"), std::string::npos);
  // A rotated badge keeps its size (a rotation scales nothing); the deck's slide text is written
  // at the size the stage draws it (0.75 of 120 px).
  EXPECT_TRUE(std::regex_search(landing, std::regex("font-size=\"28px\"[^>]*>\\s*<tspan[^>]*>New<"))) << "badge";
  const std::string stage = files::read_whole_file(exported("stage.html", "svg"));
  EXPECT_NE(stage.find("font-size=\"90px\""), std::string::npos);
  EXPECT_NE(landing.find("offset=\"0.55\""), std::string::npos);
  EXPECT_NE(files::read_whole_file(exported("cards.html", "svg")).find("xMidYMid slice"), std::string::npos);
}

namespace {

// A line the slide shows, and how it is set: from the left or centred, after a list marker, and
// whether the page sets it at a place of its own (text the page runs on after a pasted control
// character is broken there on the slide).
struct SlideLine {
  std::string words;
  bool centred = false;
  bool marker = false;
  bool placed = true;
};

}  // namespace

// Each deck opened in LibreOffice Impress shows each slide as the page shows it: its picture
// (a flex slide's caption at the bottom, in the starter's stage and in a deck of its own), each
// of the page's lines one line (no third line of a two-line headline in the wider face Impress
// sets it in, pasted control characters as line breaks), no line over another, and every line
// where the page sets it: the author's name where the page has it, not on the avatar dot.
TEST_F(DesignerPages, ImpressShowsEachSlideAsThePageWithItsLinesInTheirPlaces) {
  struct Case {
    std::string page;
    int w, h;
    std::vector<std::vector<SlideLine>> slides;
    // Per slide, texts set close side by side: each stays a word of its own, clear of the next.
    std::map<std::size_t, std::vector<std::string>> apart = {};
  };
  const std::vector<Case> cases = {
      {"deck.html", 1920, 1080,
       {{{"Harbour Lights"}, {"Festival 2027"}, {"Three nights by the water, one plan."}},
        {{"Two sides of the harbour"}, {"The east quay holds the stage and the"}, {"food stalls, with room for four"},
         {"thousand."}, {"Lantern walk", false, true}, {"Night market", false, true}, {"Boat parade", false, true}},
        {{"The quay at dusk, seen from the breakwater"}},
        {{"In numbers"}, {"€4M", true}, {"18 mo", true}, {"3×", true}, {"budget", true}, {"to opening", true},
         {"visitors", true}},
        {{"“We built it for the people who live here.”"}, {"Maya Lindqvist, harbour master"}},
        {{"Notes from the call"}, {"Budget"}, {"agreed", false, false, false},
         {"on Monday — sign-off Friday", false, false, false}}},
       {{4, {"€2.5M", "16", "mo", "42k"}}}},
      {"deck-own.html", 1280, 720, {{{"First slide"}}, {{"Caption at the bottom"}}}},
  };
  const fs::path folder = out_dir() / "impress";
  fs::create_directories(folder);
  std::vector<std::string> convert = {"soffice", "--headless", "--norestore",
                                      "-env:UserInstallation=file://" + (out_dir() / "impress-home/lo").string(),
                                      "--convert-to", "pdf", "--outdir", folder.string()};
  for (const auto& c : cases) {
    const fs::path pptx = exported(c.page, "pptx");
    ASSERT_TRUE(fs::exists(pptx)) << c.page;
    for (std::size_t n = 1; n <= c.slides.size(); ++n) {
      const std::string xml = must_run({"unzip", "-p", pptx.string(), "ppt/slides/slide" + std::to_string(n) + ".xml"});
      auto lint = test::run_program({"xmllint", "--noout", "-"}, xml);
      EXPECT_EQ(lint.exit_code, 0) << c.page << " slide " << n << ": " << lint.err;
    }
    convert.push_back(pptx.string());
  }
  // One run of LibreOffice for every deck (its start is most of its time).
  must_run(convert, out_dir() / "impress-home");
  test::PageScreen view;
  for (const auto& c : cases) {
    const fs::path pdf = folder / (c.page + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    view.open(page_url(c.page), c.w, c.h);
    const double pt = 960.0 / c.w;  // points per CSS pixel on the 13.333-inch slide
    for (std::size_t n = 1; n <= c.slides.size(); ++n) {
      const std::string at = c.page + " slide " + std::to_string(n);
      view.run(show_slide(static_cast<int>(n)));
      const fs::path want = folder / (c.page + "-page-" + std::to_string(n) + ".png");
      view.shot(want, std::array<double, 4>{0, 0, static_cast<double>(c.w), static_cast<double>(c.h)});
      const fs::path prefix = folder / (c.page + "-slide-" + std::to_string(n));
      must_run({"pdftoppm", "-f", std::to_string(n), "-l", std::to_string(n), "-scale-to-x", std::to_string(c.w),
                "-scale-to-y", std::to_string(c.h), "-singlefile", "-png", pdf.string(), prefix.string()});
      const auto [mean, far] = difference(prefix.string() + ".png", want, 96, 54);
      // Impress has neither the web face nor always the browser's: its faces move line ends.
      EXPECT_LT(mean, 8.0) << at << ": far " << far;
      EXPECT_LT(far, 0.10) << at << ": mean " << mean;

      // The lines as Impress shows them, list markers apart (Impress sets them where the slide's
      // bullets go, which may be more than a blank before the text).
      const auto close = c.apart.find(n);
      if (close != c.apart.end()) {
        // The row of the last of them (a word no other text of the slide has).
        const auto words = test::pdf_words(pdf, static_cast<int>(n));
        const auto last = std::find_if(words.begin(), words.end(), [&](const Line& w) { return w.words == close->second.back(); });
        ASSERT_NE(last, words.end()) << at;
        std::vector<Line> row;
        for (const auto& w : words) {
          if (std::abs(w.y1 - last->y1) < (last->y1 - last->y0) / 3 &&
              std::find(close->second.begin(), close->second.end(), w.words) != close->second.end())
            row.push_back(w);
        }
        std::vector<std::string> found;
        std::sort(row.begin(), row.end(), [](const Line& a, const Line& b) { return a.x0 < b.x0; });
        for (const auto& w : row) found.push_back(w.words);
        EXPECT_EQ(found, close->second) << at << ": the texts side by side run into each other";
        for (std::size_t i = 1; i < row.size(); ++i) EXPECT_LE(row[i - 1].x1, row[i].x0) << at << ": " << row[i].words;
      }
      auto side_by_side = [&](const std::string& words) {
        if (close == c.apart.end()) return false;
        std::istringstream in(words);
        for (std::string w; in >> w;) {
          if (std::find(close->second.begin(), close->second.end(), w) == close->second.end()) return false;
        }
        return true;
      };
      std::vector<Line> lines;
      int markers = 0;
      for (auto l : lines_of(pdf, static_cast<int>(n))) {
        if (side_by_side(l.words)) continue;
        if (l.words == "•") {
          ++markers;
          continue;
        }
        if (l.words.rfind("• ", 0) == 0) {
          ++markers;
          l.words = l.words.substr(4);
        }
        lines.push_back(l);
      }
      std::vector<std::string> shown, expected;
      for (const auto& l : lines) shown.push_back(l.words);
      int want_markers = 0;
      for (const auto& l : c.slides[n - 1]) {
        expected.push_back(l.words);
        want_markers += l.marker ? 1 : 0;
      }
      std::vector<std::string> sorted_shown = shown, sorted_expected = expected;
      std::sort(sorted_shown.begin(), sorted_shown.end());
      std::sort(sorted_expected.begin(), sorted_expected.end());
      EXPECT_EQ(sorted_shown, sorted_expected) << at << ": " << json::compact(Json(shown));
      EXPECT_EQ(markers, want_markers) << at;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
          const double across = std::min(lines[i].x1, lines[j].x1) - std::max(lines[i].x0, lines[j].x0);
          const double down = std::min(lines[i].y1, lines[j].y1) - std::max(lines[i].y0, lines[j].y0);
          // The boxes of lines set close (the page's own line heights) touch by their faces' ascent
          // and descent: more than a third of the smaller line is text over text.
          const double reach = std::min(lines[i].y1 - lines[i].y0, lines[j].y1 - lines[j].y0) / 3;
          EXPECT_FALSE(across > 1 && down > reach)
              << at << ": \"" << lines[i].words << "\" runs over \"" << lines[j].words << "\" by " << down << " pt";
        }
      }
      // Where the page sets each line: its first word's box (left edge, or centre for a centred
      // line) and its top, found in the page by the word's text.
      for (const auto& want_line : c.slides[n - 1]) {
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.words == want_line.words; });
        if (found == lines.end() || !want_line.placed) continue;
        const std::string first = want_line.words.substr(0, want_line.words.find(' '));
        const Json box = view.run(
            "(() => { const want = " + Json(first).dump() + "; const slide = document.querySelectorAll('.slide')[" +
            std::to_string(n - 1) + "]; const base = slide.getBoundingClientRect(); const walker = "
            "document.createTreeWalker(slide, NodeFilter.SHOW_TEXT); for (let t = walker.nextNode(); t; t = "
            "walker.nextNode()) { const i = t.textContent.indexOf(want); if (i < 0) continue; const r = "
            "document.createRange(); r.setStart(t, i); r.setEnd(t, i + want.length); const b = r.getBoundingClientRect(); "
            "if (b.width < 1) continue; const p = t.parentElement.getBoundingClientRect(); return [b.left - base.left, "
            "b.top - base.top, b.bottom - base.top, (p.left + p.right) / 2 - base.left]; } return null; })()");
        ASSERT_TRUE(box.is_array()) << at << ": " << want_line.words;
        if (want_line.centred) {
          EXPECT_NEAR((found->x0 + found->x1) / 2 / pt, box[3].get<double>(), 12) << at << ": " << want_line.words;
        } else {
          EXPECT_NEAR(found->x0 / pt, box[0].get<double>(), 8) << at << ": " << want_line.words;
        }
        EXPECT_NEAR(found->y1 / pt, box[2].get<double>(), 0.35 * (box[2].get<double>() - box[1].get<double>()))
            << at << ": " << want_line.words;
      }
    }
  }
}
