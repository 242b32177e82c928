// Reading exported files back the way the export tests compare them with the page: pictures as
// pixels on a common grid, the page as a browser of the test's own shows it, and the words of a
// PDF page with their boxes (pdftotext).
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "render/rendering_session.hpp"

namespace morvane::test {

// A picture file (any format ffmpeg reads) as RGB pixels, scaled by area averaging to w × h, so
// that a sheet, a frame or a screenshot at another density reads on the same grid.
struct Pixels {
  int w = 0;
  int h = 0;
  std::string rgb;
  int at(int x, int y, int channel) const {
    return static_cast<unsigned char>(rgb[(static_cast<std::size_t>(y) * w + x) * 3 + channel]);
  }
};
Pixels pixels_of(const std::filesystem::path& file, int w, int h);

// How far two pictures on one grid are apart: the mean difference of their channels in levels,
// the largest one, and the share of pixels with a channel more than 32 levels off.
struct Apart {
  double mean = 0;
  int most = 0;
  double far = 0;
};
Apart apart(const Pixels& a, const Pixels& b);
std::string describe(const Apart& d);

// A page as a user's screen shows it: a browser of the test's own.
class PageScreen {
 public:
  PageScreen();
  ~PageScreen();
  PageScreen(const PageScreen&) = delete;
  PageScreen& operator=(const PageScreen&) = delete;

  void open(const std::string& address, std::uint32_t w, std::uint32_t h);
  Json run(const std::string& script);
  // Turns the browser's network off.
  void offline();
  // The viewport, or the clip {x, y, width, height} of the page, written to `file` as PNG.
  std::filesystem::path shot(const std::filesystem::path& file, std::optional<std::array<double, 4>> clip = std::nullopt);

 private:
  render::RenderingSession session_;
};

// One word (or a line made of words) on a PDF page, its box in points.
struct TextLine {
  std::string words;
  double x0, y0, x1, y1;
};

// The words on one page of a PDF with their boxes, as pdftotext reads them (words that touch or
// overlap read as one).
std::vector<TextLine> pdf_words(const std::filesystem::path& pdf, int page);

}  // namespace morvane::test
