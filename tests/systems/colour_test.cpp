// The colour library against its golden values: hexadecimal colour texts, OKLCH round trips and
// the gamut fit, WCAG contrast, ramps and the choice of a ramp step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "systems/colour.hpp"

using namespace morvane::systems;

namespace {

struct HexCase {
  const char* text;
  int r, g, b;  // channel bytes
};

TEST(Colour, ParseHexColorTable) {
  const HexCase cases[] = {
      {"#abc", 0xaa, 0xbb, 0xcc},
      {"abc", 0xaa, 0xbb, 0xcc},
      {"##abc", 0xaa, 0xbb, 0xcc},
      {"#ABC", 0xaa, 0xbb, 0xcc},
      {"#C4532D", 0xc4, 0x53, 0x2d},
      {"#c4532d", 0xc4, 0x53, 0x2d},
      {"#abcd", 0x00, 0xab, 0xcd},
      {"#abcde", 0x0a, 0xbc, 0xde},
      {"#11223344", 0x11, 0x22, 0x33},
      {"#+abcde", 0x0a, 0xbc, 0xde},  // one leading sign is part of the number's form
      {"red", 0, 0, 0},
      {"", 0, 0, 0},
      {"#", 0, 0, 0},
      {"#ggg", 0, 0, 0},
      {"#12 456", 0, 0, 0},
      {"#-12345", 0, 0, 0},
      {"#12345\xc3\xa9", 0, 0, 0},  // six bytes end inside "é"
      {"#123456\xc3\xa9", 0x12, 0x34, 0x56},  // the seventh byte starts a character: six digits kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rgb rgb = parse_hex_color(c.text);
    EXPECT_DOUBLE_EQ(rgb.r, c.r / 255.0);
    EXPECT_DOUBLE_EQ(rgb.g, c.g / 255.0);
    EXPECT_DOUBLE_EQ(rgb.b, c.b / 255.0);
  }
}

TEST(Colour, SrgbTransferUsesTheStandardThreshold) {
  EXPECT_DOUBLE_EQ(srgb_to_linear(0.04045), 0.04045 / 12.92);
  EXPECT_DOUBLE_EQ(srgb_to_linear(0.5), std::pow((0.5 + 0.055) / 1.055, 2.4));
  EXPECT_DOUBLE_EQ(linear_to_srgb(0.0031308), 12.92 * 0.0031308);
  EXPECT_NEAR(linear_to_srgb(srgb_to_linear(0.73)), 0.73, 1e-12);
}

TEST(Colour, OklchOfKnownColours) {
  Oklch white = rgb_to_oklch(parse_hex_color("#ffffff"));
  EXPECT_NEAR(white.l, 1.0, 1e-6);
  EXPECT_NEAR(white.c, 0.0, 1e-6);
  Oklch black = rgb_to_oklch(parse_hex_color("#000000"));
  EXPECT_NEAR(black.l, 0.0, 1e-12);
  Oklch red = rgb_to_oklch(parse_hex_color("#ff0000"));
  EXPECT_NEAR(red.l, 0.627955, 1e-5);
  EXPECT_NEAR(red.c, 0.257683, 1e-5);
  EXPECT_NEAR(red.h, 29.2339, 1e-3);
  Oklch blue = rgb_to_oklch(parse_hex_color("#0000ff"));
  EXPECT_GT(blue.h, 0);
  EXPECT_LT(blue.h, 360);
  EXPECT_NEAR(blue.h, 264.052, 1e-3);
  // Round trips of colours inside the gamut.
  for (const char* hex : {"#c4532d", "#3d6b5a", "#f6f4ef", "#1d1b18", "#777777", "#0a84ff"}) {
    Oklch c = rgb_to_oklch(parse_hex_color(hex));
    EXPECT_EQ(oklch_to_hex(c.l, c.c, c.h), hex);
  }
}

TEST(Colour, OklchToHexFitsTheGamutByChromaOnly) {
  EXPECT_EQ(oklch_to_hex(1, 0, 0), "#ffffff");
  EXPECT_EQ(oklch_to_hex(0, 0, 0), "#000000");
  // 0.4 at L 0.6 is far outside sRGB: the chroma shrinks, the lightness stays.
  std::string fitted = oklch_to_hex(0.6, 0.4, 27);
  Oklch back = rgb_to_oklch(parse_hex_color(fitted));
  EXPECT_NEAR(back.l, 0.6, 0.01);
  EXPECT_LT(back.c, 0.4);
  // The status colours of the light band.
  EXPECT_EQ(oklch_to_hex(0.55, 0.17, 27), "#c13c36");
}

TEST(Colour, ContrastRatio) {
  EXPECT_DOUBLE_EQ(contrast_ratio("#ffffff", "#000000"), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("#000000", "#ffffff"), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio("#c4532d", "#c4532d"), 1.0);
  double grey = contrast_ratio("#777777", "#ffffff");
  EXPECT_NEAR(grey, 4.48, 0.005);
  EXPECT_LT(grey, 4.5);
  // White and near-black on the default accent.
  EXPECT_NEAR(contrast_ratio("#ffffff", "#c4532d"), 4.54, 0.005);
  EXPECT_NEAR(contrast_ratio("#111111", "#c4532d"), 4.16, 0.005);
}

TEST(Colour, RampsOfTheDefaultTheme) {
  Ramp accent = build_ramp("#c4532d", false);
  const int steps[] = {50, 100, 200, 300, 400, 500, 600, 700, 800, 900};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(accent[i].step, steps[i]);
  EXPECT_EQ(accent[5].color, "#cd562d");
  EXPECT_EQ(accent[6].color, "#a64220");
  EXPECT_EQ(pick_ramp_step(accent, "#f6f4ef", 4.5, false), "#a64220");
  // Lightness falls step by step.
  for (std::size_t i = 1; i < 10; ++i) {
    EXPECT_LT(rgb_to_oklch(parse_hex_color(accent[i].color)).l,
              rgb_to_oklch(parse_hex_color(accent[i - 1].color)).l);
  }
  Ramp neutral = build_ramp("#f6f4ef", true);
  for (const auto& s : neutral) {
    EXPECT_LE(rgb_to_oklch(parse_hex_color(s.color)).c, 0.0185) << s.step;
  }
  EXPECT_EQ(pick_ramp_step(neutral, "#f6f4ef", 4.6, false), neutral[6].color);
}

TEST(Colour, BlackMakesPureGreysAndAChromaticFloor) {
  Ramp greys = build_ramp("#111111", true);
  for (const auto& s : greys) {
    EXPECT_EQ(s.color.substr(1, 2), s.color.substr(3, 2)) << s.color;
    EXPECT_EQ(s.color.substr(1, 2), s.color.substr(5, 2)) << s.color;
  }
  EXPECT_EQ(greys[5].color, "#808080");
  EXPECT_EQ(pick_ramp_step(greys, "#111111", 4.6, true), "#808080");
  EXPECT_NEAR(contrast_ratio("#808080", "#111111"), 4.78, 0.005);
  EXPECT_LT(contrast_ratio(greys[6].color, "#111111"), 4.6);

  Ramp black_accent = build_ramp("#000000", false);
  Oklch mid = rgb_to_oklch(parse_hex_color(black_accent[5].color));
  EXPECT_NEAR(mid.c, 0.063, 0.003);  // the 0.06 floor, times 1.05 at step 500
  EXPECT_LT(std::min(mid.h, 360 - mid.h), 2.0);  // hue 0, seen from either side of the circle
  // Not-a-colour reads as black.
  EXPECT_EQ(build_ramp("tomato", false)[5].color, black_accent[5].color);
}

TEST(Colour, PickRampStepFromEachEnd) {
  Ramp accent = build_ramp("#3d6b5a", false);
  // Light theme on white: the lightest step that reaches 4.5.
  const std::string& picked = pick_ramp_step(accent, "#ffffff", 4.5, false);
  std::size_t at = 0;
  while (accent[at].color != picked) ++at;
  EXPECT_GE(contrast_ratio(picked, "#ffffff"), 4.5);
  ASSERT_GT(at, 0u);
  EXPECT_LT(contrast_ratio(accent[at - 1].color, "#ffffff"), 4.5);
  // A target no step reaches gives the far end.
  EXPECT_EQ(pick_ramp_step(accent, "#ffffff", 22, false), accent[9].color);
  EXPECT_EQ(pick_ramp_step(accent, "#ffffff", 22, true), accent[0].color);
  // A target that is not a number is never reached.
  EXPECT_EQ(pick_ramp_step(accent, "#ffffff", std::nan(""), false), accent[9].color);
}

}  // namespace
