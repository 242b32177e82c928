// The canvas: header, chunks, the three compressions in their order of tries, and every error of
// the decoding, on canvases built from messages that the independent kiwi codec encoded.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fig/fig.hpp"
#include "fig_support.hpp"

namespace morvane::fig {
namespace {

using namespace std::string_literals;
using test::fig::canvas_of;
using test::fig::canvas_from;
using test::fig::Packing;
using test::fig::pack;

// Encoding starts node, so the static local runs it once and the tests of this file share the
// result. The reference is const, and tests that need damaged bytes pack or copy them into strings
// of their own.
const test::fig::Encoded& small_file() {
  static const test::fig::Encoded e = test::fig::encode(Json::parse(R"({
    "type": 1,
    "nodeChanges": [
      {"guid": {"sessionID": 0, "localID": 1}, "type": "CANVAS", "name": "Page 1"},
      {"guid": {"sessionID": 1, "localID": 2}, "type": "RECTANGLE", "name": "Box",
       "parentIndex": {"guid": {"sessionID": 0, "localID": 1}, "position": "a"},
       "fillPaints": [{"type": "SOLID", "color": {"r": 1, "g": 0, "b": 0, "a": 1}}]}
    ]})"));
  return e;
}

// Returns "(decoded)" when nothing is thrown, so a broken canvas that decodes after all fails the
// text comparison instead of passing unnoticed. Only Error is caught; an exception of another type
// escapes and fails the test.
std::string error_of(std::string_view canvas) {
  try {
    decode_fig_canvas(canvas, "x.fig");
  } catch (const Error& e) {
    return error_text(e);
  }
  return "(decoded)";
}

TEST(FigCanvas, EveryCompressionDecodesToTheSameDocument) {
  const auto& e = small_file();
  Json want = decode_fig_canvas(canvas_from(e, Packing::zstd, Packing::zstd), "x.fig");
  // The loop below only compares results with `want`, so this checks one real value first: red 1,
  // green 0 and blue 0 give "#ff0000".
  EXPECT_EQ(want["pages"][0]["children"][0]["fill"], Json::parse(R"(["#ff0000"])"));
  for (Packing s : {Packing::zstd, Packing::deflate, Packing::zlib})
    for (Packing m : {Packing::zstd, Packing::deflate, Packing::zlib})
      EXPECT_EQ(decode_fig_canvas(canvas_from(e, s, m), "x.fig"), want);
}

TEST(FigCanvas, SeveralZstdFramesInOneChunkAreOneStream) {
  const auto& e = small_file();
  // The cut falls at a byte count, with no regard for kiwi's structure. Each half becomes a
  // complete frame, so a decoder that stopped at the end of the first frame would return only half
  // of the message.
  std::string half = e.message.substr(0, e.message.size() / 2);
  std::string rest = e.message.substr(e.message.size() / 2);
  std::string chunk = pack(half, Packing::zstd) + pack(rest, Packing::zstd);
  EXPECT_EQ(decompress_fig_chunk(chunk), e.message);
}

TEST(FigCanvas, RawDeflateThatGivesNothingIsTriedAsZlib) {
  // An empty zlib stream: as raw deflate it is an error, as zlib it gives no bytes.
  EXPECT_EQ(decompress_fig_chunk(pack("", Packing::zlib)), "");
  // The same five bytes in both wrappings show that either kind of deflate data is recognised
  // without being told which it is.
  EXPECT_EQ(decompress_fig_chunk(pack("hello", Packing::deflate)), "hello");
  EXPECT_EQ(decompress_fig_chunk(pack("hello", Packing::zlib)), "hello");
}

TEST(FigCanvas, ATruncatedThirdChunkIsIgnoredAndAnyAsciiTagIsAccepted) {
  const auto& e = small_file();
  // The tag must stay 8 bytes long, so that the version bytes sit at indexes 8 to 11 and index 9
  // below falls among them.
  std::string canvas = canvas_of({pack(e.schema, Packing::zstd), pack(e.message, Packing::zlib)}, "ABCDEFGH");
  canvas[9] = '\x7f';  // the 4 bytes after the tag may hold anything
  std::string with_third = canvas;
  // The third chunk announces 1000 bytes but only 5 follow. For either of the first two chunks
  // such a length would be an error.
  test::fig::append_u32(with_third, 1000);
  with_third += "short";
  EXPECT_EQ(decode_fig_canvas(with_third, "x.fig"), decode_fig_canvas(canvas, "x.fig"));
}

TEST(FigCanvas, BrokenCanvasesFailWithTheirOwnMessage) {
  const auto& e = small_file();
  std::string schema = pack(e.schema, Packing::zstd);
  std::string message = pack(e.message, Packing::deflate);
  std::string zstd_message = pack(e.message, Packing::zstd);
  std::string corrupt_zstd = zstd_message;
  // A zstd frame opens with a 4-byte magic number. Damaging bytes 5 and 6 leaves that intact, so
  // the chunk is still taken for zstd and the error is zstd's own, not the one for an unknown
  // compression.
  corrupt_zstd[5] = '\xff';
  corrupt_zstd[6] = '\xff';
  std::string second_past_end = canvas_of({schema});
  // Announces 50 bytes where 3 follow, so the length points past the end of the canvas.
  test::fig::append_u32(second_past_end, 50);
  second_past_end += "abc";
  // A schema without a "Message" definition: the one of another test schema.
  auto no_message = test::fig::encode(Json::parse(R"({"m0": 3})"), test::fig::test_dir() / "other.kiwi", "Other");

  // `what` only labels a failure. The `s` suffix on literals with zero bytes matters: a plain
  // literal would end at the first zero, and the 11-byte and 12-byte cases would both shrink to
  // the 8-byte tag. Twelve bytes are the tag and the version with no chunk after them, which is
  // why that case passes the header check and fails for lack of data.
  struct Case {
    const char* what;
    std::string canvas;
    std::string error;
  } cases[] = {
      {"11 bytes", "fig-kiwi\0\0\0"s, "not a Figma canvas"},
      {"12 bytes", "fig-kiwi\0\0\0\0"s, "the Figma file has no data"},
      {"a tag byte above 7F", canvas_of({schema, message}, "fig-kiw\x80"), "not a Figma canvas"},
      {"one chunk", canvas_of({schema}), "the Figma file has no data"},
      {"second chunk past the end", second_past_end, "the Figma file has no data"},
      {"corrupt zstd", canvas_of({schema, corrupt_zstd}), "Data corruption detected"},
      {"zstd cut short", canvas_of({schema, zstd_message.substr(0, zstd_message.size() - 3)}),
       "incomplete frame"},
      {"neither zstd nor deflate", canvas_of({schema, "\xff\xff\xff\xff garbage"s}),
       "unknown compression: incorrect header check"},
      {"deflate cut short", canvas_of({schema, pack(e.message, Packing::zlib).substr(0, 10)}),
       "unknown compression: unexpected end of file"},
      {"schema not kiwi", canvas_of({pack("\x05garbage", Packing::zstd), message}),
       "couldn't read the Figma schema"},
      {"no Message type", canvas_of({pack(no_message.schema, Packing::zstd), message}), "no Message type"},
      {"message not kiwi", canvas_of({schema, pack("\x02\x09\x09\x09", Packing::zstd)}),
       "couldn't decode the Figma file"},
      {"message without nodeChanges", canvas_of({schema, pack("\x01\x05\x00"s, Packing::zstd)}),
       "no layers in the Figma file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.canvas), c.error) << c.what;
}

TEST(FigCanvas, ADecompressionBombStopsAtTheCap) {
  // 300 MiB of zeros packed into a few hundred kilobytes.
  std::string zeros(std::size_t{300} << 20, '\0');
  // Both packings are tried because the 256 MiB cap has to hold for zstd and for deflate data
  // alike; 300 MiB is clearly past it.
  std::string bombs[] = {pack(zeros, Packing::zstd), pack(zeros, Packing::zlib)};
  // Assigning a new string gives back the 300 MiB before the unpacking starts, whereas clear() may
  // keep the capacity.
  zeros = std::string();
  for (const auto& bomb : bombs) {
    try {
      decompress_fig_chunk(bomb);
      ADD_FAILURE() << "no cap";
    } catch (const Error& e) {
      EXPECT_EQ(error_text(e), "a chunk of the Figma canvas unpacks to more than 256 MiB");
    }
  }
}

}  // namespace
}  // namespace morvane::fig
