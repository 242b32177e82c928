// The Figma canvas: an 8-byte ASCII tag, 4 bytes not read, then length-prefixed chunks; chunk 0 is
// the kiwi schema, chunk 1 the message, each compressed with zstd, raw deflate or zlib.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

[[noreturn]] void too_large() {
  throw Error("a chunk of the Figma canvas unpacks to more than 256 MiB");
}

std::uint32_t read_u32(const unsigned char* p) {
  return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::string zstd_decompress(std::string_view chunk) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) throw Error("out of memory");
  std::size_t first = kZstdFirstBuffer;
  unsigned long long declared = ZSTD_getFrameContentSize(chunk.data(), chunk.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR)
    first = static_cast<std::size_t>(std::min<unsigned long long>(declared, kZstdFirstBuffer));
  else
    first = std::min(kZstdFirstBuffer, std::max<std::size_t>(chunk.size() * 4, 64 * 1024));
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
      out.resize(std::min(out.size() * 2, kMaxChunkBytes + 1));
    }
    ZSTD_outBuffer ob{out.data(), out.size(), produced};
    ZSTD_inBuffer ib{chunk.data() + pos, std::min(in_size, chunk.size() - pos), 0};
    last = ZSTD_decompressStream(ctx.get(), &ob, &ib);
    if (ZSTD_isError(last)) throw Error(ZSTD_getErrorName(last));
    bool progress = ib.pos > 0 || ob.pos > produced;
    pos += ib.pos;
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
bool inflate_chunk(std::string_view chunk, int window_bits, std::string& out, std::string& why) {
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

std::string decompress_fig_chunk(std::string_view chunk) {
  static constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
  if (chunk.size() >= 4 && std::memcmp(chunk.data(), kZstdMagic, 4) == 0) return zstd_decompress(chunk);
  std::string out;
  std::string why;
  if (inflate_chunk(chunk, -15, out, why) && !out.empty()) return out;
  if (inflate_chunk(chunk, 15, out, why)) return out;
  throw Error("unknown compression", {why});
}

Json decode_fig_canvas(std::string_view canvas, std::string_view file_name) {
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

  std::string schema_bytes = decompress_fig_chunk(chunks[0]);
  std::string message_bytes = decompress_fig_chunk(chunks[1]);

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
