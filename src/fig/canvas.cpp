// The Figma canvas: an 8-byte ASCII tag, 4 bytes not read, then length-prefixed chunks; chunk 0 is
// the kiwi schema, chunk 1 the message, each compressed with zstd, raw deflate or zlib.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "fig/fig.hpp"
#include "fig/kiwi.hpp"
#include "fig/layers.hpp"

namespace morvane::fig {

namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kZstdFirstBuffer = std::size_t{32} << 20;
constexpr std::size_t kInflateBuffer = 32 * 1024;

// The unpack budget: a real file unpacks to a few times its size (its pictures are compressed
// already); a hundredfold is a compression bomb.
constexpr std::uintmax_t kUnpackRatio = 100;
constexpr std::size_t kMinUnpackBudget = std::size_t{64} << 20;
constexpr std::size_t kMaxUnpackedTotal = std::size_t{512} << 20;

// A byte count with one decimal: in KiB below one MiB ("3.2 KiB"), else in MiB
// ("64.0 MiB").
std::string size_text(std::uintmax_t bytes) {
  char text[32];
  if (bytes < (std::uintmax_t{1} << 20))
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

[[noreturn]] void too_large() {
  throw Error("a chunk of the Figma canvas unpacks to more than 256 MiB");
}

std::uint32_t read_u32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::string zstd_decompress(std::string_view chunk, UnpackBudget& budget) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) throw Error("out of memory");
  std::size_t first = kZstdFirstBuffer;
  unsigned long long declared = ZSTD_getFrameContentSize(chunk.data(), chunk.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR)
    first = static_cast<std::size_t>(std::min<unsigned long long>(declared, kZstdFirstBuffer));
  else
    first = std::min(kZstdFirstBuffer, std::max<std::size_t>(chunk.size() * 4, 64 * 1024));
  // Never larger than what the budget still allows (one byte more, to notice the excess).
  if (budget.left() < first) first = budget.left() + 1;
  first = std::max<std::size_t>(first, 1);

  std::string out;
  out.resize(first);
  std::size_t produced = 0;
  std::size_t pos = 0;
  const std::size_t in_size = ZSTD_DStreamInSize();
  std::size_t last = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() > kMaxChunkBytes) too_large();
      std::size_t grown = std::min(out.size() * 2, kMaxChunkBytes + 1);
      if (budget.left() < grown - produced) grown = produced + budget.left() + 1;
      out.resize(grown);
    }
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    ZSTD_inBuffer ib{chunk.data() + pos, std::min(in_size, chunk.size() - pos), 0};
    last = ZSTD_decompressStream(ctx.get(), &ob, &ib);
    if (ZSTD_isError(last)) throw Error(ZSTD_getErrorName(last));
    bool progress = ib.pos > 0 || ob.pos > produced;
    pos += ib.pos;
    budget.take(ob.pos - produced);
    produced = ob.pos;
    if (produced > kMaxChunkBytes) too_large();
    if (pos == chunk.size()) {
      if (last == 0) break;  // every frame ended and flushed
      // All input is in, the decoder had room and still moved nothing: the chunk ends inside a
      // frame.
      if (!progress && ob.pos < ob.size) throw Error("incomplete frame");
    }
  }
  out.resize(produced);
  return out;
}

// Inflates the chunk with the given window bits (-15 raw deflate, 15 zlib); false with the
// decoder's text when the data is not a complete stream.
bool inflate_chunk(std::string_view chunk, int window_bits, std::string& out, std::string& why,
                   UnpackBudget& budget) {
  z_stream s{};
  if (inflateInit2(&s, window_bits) != Z_OK) {
    why = "the decoder couldn't start";
    return false;
  }
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&s, [](z_stream* z) { inflateEnd(z); });
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  std::size_t in_left = chunk.size();
  unsigned char buffer[kInflateBuffer];
  out.clear();
  for (;;) {
    if (s.avail_in == 0 && in_left > 0) {
      auto n = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
      s.avail_in = n;
      in_left -= n;
    }
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    int rc = inflate(&s, Z_NO_FLUSH);
    budget.take(sizeof buffer - s.avail_out);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
    if (out.size() > kMaxChunkBytes) too_large();
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && in_left == 0) {
      why = "unexpected end of file";
      return false;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      why = s.msg ? s.msg : zError(rc);
      return false;
    }
  }
}

}  // namespace

UnpackBudget UnpackBudget::for_file(std::uintmax_t file_bytes) {
  const std::uintmax_t relative = file_bytes > kMaxUnpackedTotal / kUnpackRatio
                                      ? kMaxUnpackedTotal
                                      : file_bytes * kUnpackRatio;
  return UnpackBudget(static_cast<std::size_t>(std::clamp<std::uintmax_t>(relative, kMinUnpackBudget, kMaxUnpackedTotal)),
                      file_bytes);
}

UnpackBudget UnpackBudget::unlimited() {
  return UnpackBudget(std::numeric_limits<std::size_t>::max(), 0);
}

void UnpackBudget::take(std::size_t bytes) {
  if (bytes <= limit_ - used_) {
    used_ += bytes;
    return;
  }
  throw Error("the .fig file unpacks to more than " + size_text(limit_) + ", the limit for a file of " +
              size_text(file_bytes_));
}

std::string decompress_fig_chunk(std::string_view chunk, UnpackBudget* budget) {
  UnpackBudget own = UnpackBudget::unlimited();
  UnpackBudget& counted = budget ? *budget : own;
  static constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
  if (chunk.size() >= 4 && std::memcmp(chunk.data(), kZstdMagic, 4) == 0) return zstd_decompress(chunk, counted);
  std::string out;
  std::string why;
  // Only the attempt that is kept counts; what a failed one unpacked is dropped with it.
  UnpackBudget trial = counted;
  if (inflate_chunk(chunk, -15, out, why, trial) && !out.empty()) {
    counted = trial;
    return out;
  }
  trial = counted;
  if (inflate_chunk(chunk, 15, out, why, trial)) {
    counted = trial;
    return out;
  }
  throw Error("unknown compression", {why});
}

Json decode_fig_canvas(std::string_view canvas, std::string_view file_name, UnpackBudget* budget) {
  UnpackBudget own = UnpackBudget::unlimited();
  UnpackBudget& counted = budget ? *budget : own;
  auto* bytes = reinterpret_cast<const unsigned char*>(canvas.data());
  if (canvas.size() < kHeaderBytes || std::any_of(bytes, bytes + 8, [](unsigned char c) { return c >= 0x80; }))
    throw Error("not a Figma canvas");

  // Offsets and lengths into the canvas; a chunk whose length runs past the end ends the list.
  std::vector<std::string_view> chunks;
  std::size_t at = kHeaderBytes;
  while (canvas.size() - at >= 4 && chunks.size() < 2) {
    std::uint32_t n = read_u32(bytes + at);
    at += 4;
    if (canvas.size() - at < n) break;
    chunks.push_back(canvas.substr(at, n));
    at += n;
  }
  if (chunks.size() < 2) throw Error("the Figma file has no data");

  std::string schema_bytes = decompress_fig_chunk(chunks[0], &counted);
  std::string message_bytes = decompress_fig_chunk(chunks[1], &counted);

  kiwi::Schema schema;
  try {
    schema = kiwi::decode_schema(schema_bytes);
  } catch (const kiwi::DecodeError&) {
    throw Error("couldn't read the Figma schema");
  }
  const kiwi::Definition* message_type = schema.find("Message");
  if (!message_type) throw Error("no Message type");
  kiwi::Message message;
  try {
    message = kiwi::decode_message(schema, *message_type, message_bytes);
  } catch (const kiwi::DecodeError&) {
    throw Error("couldn't decode the Figma file");
  }
  return layer_document(message.root(), file_name);
}

}  // namespace morvane::fig
