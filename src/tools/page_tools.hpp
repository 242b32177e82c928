// The pieces of the page tools that don't need a browser.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

#include "core/json_fwd.hpp"

namespace morvane::tools {

// The part of the page a clipped capture takes, in CSS pixels, and the factor that keeps the
// image within 1600 × 2560 pixels (never enlarged).
struct CaptureBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

CaptureBox capture_box(double x, double y, double w, double h);

// "{W}×{H} CSS px", width and height rounded half away from zero.
std::string size_label(const CaptureBox& box);

// Page.captureScreenshot parameters: JPEG at quality 82, clipped to the box when there is one.
Json capture_params(const std::optional<CaptureBox>& box);

// The script that scrolls the first element matching `selector` to the middle of the viewport and
// answers its box in page coordinates {x, y, w, h}, or null when nothing matches.
std::string element_box_script(std::string_view selector);

// The agent's script as the body of an async function called at once; the line break keeps a
// trailing line comment from swallowing the closing brackets.
std::string inspect_expression(std::string_view script);

// An error of that script whose thrown text the page cut, as the error the whole text would have
// been (its size and its beginning); the page's refusal of a value too large to answer, as the
// answer's own refusal (its size); any other error as it is.
Error restore_cut_error(const Error& e);

}  // namespace morvane::tools
