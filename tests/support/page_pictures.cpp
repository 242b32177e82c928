/*
 * Turns exported files and live pages into values that a test can compare. ffmpeg decodes a
 * picture into a fixed grid of RGB bytes, apart() boils two such grids down to three numbers, and
 * the box output of pdftotext becomes a list of words. The outside tools run through one helper
 * that records a test failure but still hands back what was printed. PageScreen holds one browser
 * session from construction to destruction, and its methods wait for each browser call before they
 * return.
 */
#include "support/page_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/files.hpp"
#include "core/runtime.hpp"
#include "support/support.hpp"

namespace morvane::test {

namespace fs = std::filesystem;

namespace {

std::string output_of(const std::vector<std::string>& argv) {
  auto r = run_program(argv, {}, {}, std::chrono::seconds(120));
  // A non-fatal check: after a failed run the caller still gets the output, which may be empty or
  // cut short.
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
  return r.out;
}

}  // namespace

Pixels pixels_of(const fs::path& file, int w, int h) {
  Pixels p{w, h,
           output_of({"ffmpeg", "-v", "error", "-i", file.string(), "-vf",
                      "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area", "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "pipe:1"})};
  EXPECT_EQ(p.rgb.size(), static_cast<std::size_t>(w) * h * 3) << file;
  // Cut or padded with zero bytes to w * h * 3 (a 4 × 2 grid takes 24), so that Pixels::at stays
  // within the text even after a failed decode.
  p.rgb.resize(static_cast<std::size_t>(w) * h * 3);
  return p;
}

Apart apart(const Pixels& a, const Pixels& b) {
  Apart d;
  const std::size_t n = std::min(a.rgb.size(), b.rgb.size()) / 3;
  // Pictures that can't be compared count as wholly different, so that a limit on the distance
  // fails instead of passing on no data.
  if (n == 0 || a.rgb.size() != b.rgb.size()) return {255, 255, 1};
  std::size_t far = 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      // Without the casts a signed char would read 0xFF as -1, and white against black would
      // differ by 1 instead of 255.
      const int v = std::abs(static_cast<unsigned char>(a.rgb[i * 3 + c]) - static_cast<unsigned char>(b.rgb[i * 3 + c]));
      sum += v;
      worst = std::max(worst, v);
    }
    d.most = std::max(d.most, worst);
    // Counts pixels, not channels. Two pixels of which one is off by 40, 0 and 2 give a mean of 42
    // / 6 = 7, a most of 40 and a far of 0.5.
    if (worst > 32) ++far;
  }
  d.mean = sum / static_cast<double>(n * 3);
  d.far = static_cast<double>(far) / static_cast<double>(n);
  return d;
}

std::string describe(const Apart& d) {
  return "mean " + std::to_string(d.mean) + ", most " + std::to_string(d.most) + ", far " + std::to_string(d.far);
}

PageScreen::PageScreen() : session_(core::block_on(render::launch_renderer())) {}
PageScreen::~PageScreen() { render::close_browser(session_); }

void PageScreen::open(const std::string& address, std::uint32_t w, std::uint32_t h) {
  core::block_on(render::open_page(session_, address, w, h, 1.0));
}

Json PageScreen::run(const std::string& script) { return core::block_on(render::evaluate(session_, script)); }

void PageScreen::offline() {
  Json off = {{"offline", true}, {"latency", 0}, {"downloadThroughput", 0}, {"uploadThroughput", 0}};
  core::block_on(render::cdp_call(session_, "Network.enable", Json::object()));
  core::block_on(render::cdp_call(session_, "Network.emulateNetworkConditions", off));
}

fs::path PageScreen::shot(const fs::path& file, std::optional<std::array<double, 4>> clip) {
  Json params = {{"format", "png"}};
  if (clip) {
    // Lets the clip reach parts of the page outside the viewport.
    params["captureBeyondViewport"] = true;
    params["clip"] = {{"x", (*clip)[0]}, {"y", (*clip)[1]}, {"width", (*clip)[2]}, {"height", (*clip)[3]}, {"scale", 1}};
  }
  fs::create_directories(file.parent_path());
  files::write_file_atomic(file, core::block_on(render::capture_screenshot(session_, params)));
  return file;
}

std::vector<TextLine> pdf_words(const fs::path& pdf, int page) {
  const std::string xml =
      output_of({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), "-bbox", pdf.string(), "-"});
  std::vector<TextLine> words;
  const std::regex word_re(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word_re); it != std::sregex_iterator(); ++it) {
    // Group 5 is the word itself; groups 1 to 4 are its box in the order x0, y0, x1, y1.
    words.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return words;
}

}  // namespace morvane::test
