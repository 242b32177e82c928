// Colour maths of the design systems: hexadecimal colour texts, sRGB to OKLCH and back with the
// chroma reduced until the colour fits the sRGB gamut, the WCAG 2 contrast ratio, ten-step tonal
// ramps and the choice of a ramp step that reaches a contrast target.
//
// Face header of the `systems` room for colour. Every function is a pure computation: none fails,
// reports anything or touches files, and all may run on any thread.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace morvane::systems {

// Gamma-encoded sRGB channels, each 0 to 1 (a channel byte divided by 255).
struct Rgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

// Lightness 0 to 1, chroma 0 or more, hue in degrees from 0 to 360.
struct Oklch {
  double l = 0;
  double c = 0;
  double h = 0;
};

// One step of a ramp: its number (50 to 900) and its colour text.
struct RampStep {
  int step = 0;
  std::string color;
};

// Ten steps, 50 to 900, light to dark.
using Ramp = std::array<RampStep, 10>;

// Leading "#"s are removed (any number); three digits abc read as aabbcc; of a longer text the
// first six bytes are read as a hexadecimal number (one leading "+" allowed), so four digits abcd
// read as red 0, green ab, blue cd and eight digits lose their last two. Anything else (a colour
// word, an empty text, a lone "#", six bytes ending inside a multi-byte character) is black.
Rgb parse_hex_color(std::string_view text);

// The sRGB transfer functions (IEC 61966-2-1, threshold 0.04045 and 0.0031308).
double srgb_to_linear(double channel);
double linear_to_srgb(double value);

// Through linear sRGB and OKLab.
Oklch rgb_to_oklch(const Rgb& rgb);

// "#" and six lower-case hexadecimal digits. The chroma is multiplied by 0.94 until every linear
// channel lies within -0.0005..1.0005 (or the chroma falls below 0.001); the lightness is never
// changed. What still falls outside is clamped per channel.
std::string oklch_to_hex(double l, double c, double h);

// The WCAG 2 contrast ratio of two colour texts, 1 to 21, in either order.
double contrast_ratio(std::string_view a, std::string_view b);

// The ten-step ramp of a colour: neutral (greys tinted toward the colour's hue, at most 0.018 of
// chroma) or chromatic (at least 0.06 of chroma at step 500). The colour's own lightness is unused.
Ramp build_ramp(std::string_view color, bool neutral);

// The step nearest the background's end of the ramp (from 50 on a light theme, from 900 on a
// dark one) whose contrast with the background reaches the target; the far end when none does.
const std::string& pick_ramp_step(const Ramp& ramp, std::string_view background, double target,
                                  bool dark);

}  // namespace morvane::systems
