// Just enough image reading for the capture tests: a PNG decoder for 8-bit RGB/RGBA images (the
// browser's screenshots) and the pixel size of a baseline or progressive JPEG.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// Turns PNG bytes into an RGBA pixel grid and reads a JPEG's dimensions without decoding its
// picture. decode_png gathers the header fields and compressed data chunk by chunk, inflates the
// data in one go, then undoes the row filters from top to bottom, because a row may be predicted
// from the one above. Input that either reader turns down gives nullopt, so callers test the
// result first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {  // 0xRRGGBBAA
    const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }
};

// Each byte goes through uint8_t because a signed char such as 0x89 would sign-extend and
// overwrite the higher bytes.
inline std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

inline std::optional<Image> decode_png(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  Image img;
  int color_type = -1;
  std::string idat;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t len = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    // len counts only the data; the 12 covers the length, type and CRC fields, four bytes each.
    if (at + 12 + len > png.size()) return std::nullopt;
    if (type == "IHDR") {
      img.width = be32(png, at + 8);
      img.height = be32(png, at + 12);
      if (png[at + 16] != 8) return std::nullopt;  // bit depth
      color_type = std::uint8_t(png[at + 17]);
      if (png[at + 20] != 0) return std::nullopt;  // no interlacing
    } else if (type == "IDAT") {
      // The IDAT chunks are slices of one zlib stream, so they are joined before inflating.
      idat += png.substr(at + 8, len);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + len;
  }
  const int channels = color_type == 6 ? 4 : color_type == 2 ? 3 : 0;
  if (channels == 0 || img.width == 0 || img.height == 0) return std::nullopt;
  const std::size_t stride = std::size_t(img.width) * channels;
  // Every row has a filter byte in front: a 2x2 RGB image has stride 6 and needs 14 bytes.
  std::vector<std::uint8_t> raw((stride + 1) * img.height);
  uLongf raw_len = raw.size();
  if (uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_len != raw.size()) {
    return std::nullopt;
  }
  // The row above the first counts as zeros.
  std::vector<std::uint8_t> prev(stride, 0), cur(stride);
  img.rgba.resize(std::size_t(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* line = &raw[y * (stride + 1) + 1];
    for (std::size_t i = 0; i < stride; ++i) {
      int a = i >= std::size_t(channels) ? cur[i - channels] : 0;
      int b = prev[i];
      int c = i >= std::size_t(channels) ? prev[i - channels] : 0;
      int pred = 0;
      switch (filter) {
        case 0: pred = 0; break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Ties go to a, then b. With a=10, b=20, c=12, p is 18 and the distances are 8, 2 and 6,
          // so b wins.
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return std::nullopt;
      }
      // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
      cur[i] = std::uint8_t(line[i] + pred);
    }
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* out = &img.rgba[(std::size_t(y) * img.width + x) * 4];
      for (int ch = 0; ch < 3; ++ch) out[ch] = cur[x * channels + ch];
      out[3] = channels == 4 ? cur[x * channels + 3] : 255;
    }
    std::swap(prev, cur);
  }
  return img;
}

// Width and height from a JPEG's start-of-frame segment.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(const std::string& jpg) {
  if (jpg.size() < 4 || std::uint8_t(jpg[0]) != 0xFF || std::uint8_t(jpg[1]) != 0xD8) return std::nullopt;
  for (std::size_t at = 2; at + 9 < jpg.size();) {
    if (std::uint8_t(jpg[at]) != 0xFF) return std::nullopt;
    std::uint8_t marker = jpg[at + 1];
    std::size_t len = std::size_t(std::uint8_t(jpg[at + 2])) << 8 | std::uint8_t(jpg[at + 3]);
    // C4, C8 and CC lie in the frame range but start no frame.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Height is stored before width, after the length and a precision byte.
      std::uint32_t h = std::uint32_t(std::uint8_t(jpg[at + 5])) << 8 | std::uint8_t(jpg[at + 6]);
      std::uint32_t w = std::uint32_t(std::uint8_t(jpg[at + 7])) << 8 | std::uint8_t(jpg[at + 8]);
      return std::make_pair(w, h);
    }
    // len includes its own two bytes but not the marker's two.
    at += 2 + len;
  }
  return std::nullopt;
}

}  // namespace morvane::test
