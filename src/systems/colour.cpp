/*
 * Converts colours between sRGB hexadecimal text and OKLCH, measures contrast, and derives a
 * ten-step ramp from one colour. build_ramp keeps the base colour's hue, sets lightness and chroma
 * per step, and lets oklch_to_hex fit each result into sRGB. pick_ramp_step then measures the
 * finished hex strings, so its answer includes their rounding. The functions share only constants;
 * channels run from 0 to 1 and hues are in degrees.
 */
#include "systems/colour.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace morvane::systems {

namespace {

// The target lightness of each ramp step.
constexpr std::array<std::pair<int, double>, 10> kSteps = {{{50, 0.975},
                                                             {100, 0.945},
                                                             {200, 0.885},
                                                             {300, 0.8},
                                                             {400, 0.7},
                                                             {500, 0.6},
                                                             {600, 0.51},
                                                             {700, 0.42},
                                                             {800, 0.33},
                                                             {900, 0.24}}};

constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;

struct Linear {
  double r, g, b;
};

// The inverse OKLab transform: L, a, b to linear sRGB.
Linear oklab_to_linear(double l, double a, double b) {
  double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
  double lc = l_ * l_ * l_;
  double mc = m_ * m_ * m_;
  double sc = s_ * s_ * s_;
  return {4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc,
          -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc,
          -0.0041960863 * lc - 0.7034186147 * mc + 1.7076147010 * sc};
}

// The slack lets rounding error pass: a white that computes to 1.0001 counts as inside, and
// append_channel clamps it.
bool in_gamut(double v) { return v >= -0.0005 && v <= 1.0005; }

// Two lower-case hexadecimal digits of a linear channel.
void append_channel(std::string& out, double linear) {
  double encoded = linear_to_srgb(std::clamp(linear, 0.0, 1.0)) * 255.0;
  // This clamp keeps both table lookups in range whatever the rounding returned. Linear 0.216
  // encodes to about 0.502, which is 128 of 255 and is written 80.
  long byte = std::clamp(std::lround(encoded), 0L, 255L);
  constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

double luminance(std::string_view color) {
  Rgb c = parse_hex_color(color);
  return 0.2126 * srgb_to_linear(c.r) + 0.7152 * srgb_to_linear(c.g) +
         0.0722 * srgb_to_linear(c.b);
}

// Whether byte i of the text begins a UTF-8 character (is no continuation byte).
bool starts_character(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

Rgb parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string digits;
  // The short form doubles each digit: #1af reads as 11aaff.
  if (text.size() == 3) {
    for (char c : text) digits.append(2, c);
  } else {
    // Only the first six bytes count, so #11aaff80 loses its last two digits. A cut inside a UTF-8
    // character gives the default colour.
    if (text.size() > 6 && !starts_character(text, 6)) return {};
    digits = std::string(text.substr(0, 6));
  }
  std::string_view number = digits;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return {};
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, 16);
  // Every character must be a digit: for 12zz34 the parse stops at the first z and the default
  // colour comes back.
  if (ec != std::errc() || end != number.data() + number.size()) return {};
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

double srgb_to_linear(double channel) {
  // The two pieces meet at 0.04045, which divided by 12.92 is 0.0031308, the matching bound in
  // linear_to_srgb.
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double value) {
  return value <= 0.0031308 ? 12.92 * value : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
}

Oklch rgb_to_oklch(const Rgb& rgb) {
  double r = srgb_to_linear(rgb.r);
  double g = srgb_to_linear(rgb.g);
  double b = srgb_to_linear(rgb.b);
  double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  double lightness = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
  double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  double bb = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  double hue = std::fmod(std::atan2(bb, a) * kDegrees, 360.0);
  // atan2 gives -180 to 180 degrees, so -90 becomes 270.
  if (hue < 0) hue += 360.0;
  return {lightness, std::sqrt(a * a + bb * bb), hue};
}

std::string oklch_to_hex(double l, double c, double h) {
  double cos_h = std::cos(h * kRadians);
  double sin_h = std::sin(h * kRadians);
  Linear rgb{};
  while (true) {
    rgb = oklab_to_linear(l, c * cos_h, c * sin_h);
    if (in_gamut(rgb.r) && in_gamut(rgb.g) && in_gamut(rgb.b)) break;
    // A chroma that is not a number never shrinks below the floor; stop as if it had.
    if (!(c >= 0.001)) break;
    // Gives up chroma in steps of 6% while lightness and hue stay fixed: 0.2 becomes 0.188, then
    // 0.1767. Below 0.001 the loop ends even outside the gamut, and append_channel clamps the
    // rest.
    c *= 0.94;
  }
  std::string out = "#";
  append_channel(out, rgb.r);
  append_channel(out, rgb.g);
  append_channel(out, rgb.b);
  return out;
}

double contrast_ratio(std::string_view a, std::string_view b) {
  double la = luminance(a);
  double lb = luminance(b);
  // White on black gives 1.05 / 0.05 = 21 and equal colours give 1. The 0.05 also keeps black from
  // dividing by zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Ramp build_ramp(std::string_view color, bool neutral) {
  Oklch base = rgb_to_oklch(parse_hex_color(color));
  Ramp ramp;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    auto [step, lightness] = kSteps[i];
    // Chroma fades with the distance from lightness 0.6: step 500 has t 0 and f 1, step 900 has t
    // 0.36 / 0.45 = 0.8 and f 0.48.
    double t = std::min(std::abs(lightness - 0.6) / 0.45, 1.0);
    double f = 1 - 0.65 * t;
    // A neutral ramp keeps at most 0.018 of chroma, a coloured one starts from at least 0.06. A
    // coloured base of 0.1 gives 0.105 at step 500 and 0.0504 at step 900.
    double chroma = neutral ? std::min(0.6 * base.c, 0.018) * (0.6 + 0.4 * f)
                            : std::max(base.c, 0.06) * f * 1.05;
    ramp[i] = {step, oklch_to_hex(lightness, chroma, base.h)};
  }
  return ramp;
}

// Searches from the dark end when dark is set, otherwise from the light end, and takes the first
// step that reaches the target. If none does, the step at the opposite end is returned, so the
// target is not guaranteed. The reference points into the ramp, which must outlive it.
const std::string& pick_ramp_step(const Ramp& ramp, std::string_view background, double target,
                                  bool dark) {
  auto reaches = [&](const RampStep& s) {
    double ratio = contrast_ratio(s.color, background);
    return ratio >= target;  // false for a ratio that is not a number
  };
  if (dark) {
    for (auto it = ramp.rbegin(); it != ramp.rend(); ++it) {
      if (reaches(*it)) return it->color;
    }
    return ramp.front().color;
  }
  for (const auto& s : ramp) {
    if (reaches(s)) return s.color;
  }
  return ramp.back().color;
}

}  // namespace morvane::systems
