// Helpers of the Figma import tests: messages encoded by the independent kiwi codec (node and the
// kiwi-schema package), canvases built from them with real zstd and zlib, and the canonical JSON
// form of decoded values that the codec's own decoding is compared with.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "core/json.hpp"
#include "fig/kiwi.hpp"
#include "support/support.hpp"

namespace morvane::test::fig {

namespace fs = std::filesystem;

inline fs::path test_dir() { return fs::path(MORVANE_TEST_DIR); }

// The value tree as the corpus writes what the codec decoded: 64-bit integers as decimal text,
// NaN and the infinities as text, enumerations by name, objects in decoding order.
inline Json canonical(const morvane::fig::kiwi::Value& v) {
  using morvane::fig::kiwi::Kind;
  auto number = [](double d) -> Json {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    return d;
  };
  switch (v.kind()) {
    case Kind::none: return nullptr;
    case Kind::boolean: return v.boolean();
    case Kind::byte: return v.byte();
    case Kind::int32: return v.int32();
    case Kind::uint32: return v.uint32();
    case Kind::float32: return number(v.float32());
    case Kind::string: return std::string(v.text());
    case Kind::int64: return std::to_string(v.int64());
    case Kind::uint64: return std::to_string(v.uint64());
    case Kind::enumeration: return std::string(v.text());
    case Kind::array: {
      Json a = Json::array();
      for (std::size_t i = 0; i < v.size(); ++i) a.push_back(canonical(v[i]));
      return a;
    }
    case Kind::object: {
      Json o = Json::object();
      for (std::size_t i = 0; i < v.size(); ++i) o[std::string(v.member_name(i))] = canonical(v.member(i));
      return o;
    }
  }
  return nullptr;
}

struct Encoded {
  std::string schema;
  std::string message;
};

// Encodes the message (JSON) as the named type of the schema text file through kiwi-schema.
inline Encoded encode(const Json& message, const fs::path& schema_file = test_dir() / "figma_test.kiwi",
                      const std::string& type = "Message") {
  files::TempDir dir("morvane-fig-");
  files::write_file_atomic(dir.path() / "message.json", json::compact(message));
  auto r = run_program({"node", (test_dir() / "kiwi_encode.mjs").string(), schema_file.string(),
                        (dir.path() / "message.json").string(), (dir.path() / "schema.bin").string(),
                        (dir.path() / "message.bin").string(), type});
  if (r.exit_code != 0) throw std::runtime_error("kiwi_encode.mjs failed: " + r.err);
  return {files::read_whole_file(dir.path() / "schema.bin"), files::read_whole_file(dir.path() / "message.bin")};
}

enum class Packing { zstd, deflate, zlib, stored };

inline std::string pack(std::string_view data, Packing how) {
  if (how == Packing::stored) return std::string(data);
  if (how == Packing::zstd) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
    out.resize(n);
    return out;
  }
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, how == Packing::deflate ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

inline void append_u32(std::string& out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// A canvas: the tag, 4 version bytes, then each chunk with its length.
inline std::string canvas_of(const std::vector<std::string>& chunks, std::string_view tag = "fig-kiwi") {
  std::string out(tag);
  out += std::string("\x30\x00\x00\x00", 4);
  for (const auto& c : chunks) {
    append_u32(out, static_cast<std::uint32_t>(c.size()));
    out += c;
  }
  return out;
}

inline std::string canvas_from(const Encoded& e, Packing schema_packing = Packing::zstd,
                             Packing message_packing = Packing::deflate) {
  return canvas_of({pack(e.schema, schema_packing), pack(e.message, message_packing)});
}

}  // namespace morvane::test::fig
