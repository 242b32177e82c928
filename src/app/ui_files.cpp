/*
 * Finds the interface's files in a table linked into the program and unpacks them on request. The
 * first look-up of either kind copies the linked entries into a vector sorted by path, and later
 * ones only read it. The records handed out point into that vector and hold views of the linked
 * data, so nothing is decompressed until decode_ui_file is given one; it builds a new string on
 * each call.
 */
#include "app/ui_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "core/error.hpp"

// The table written by tools/embed-ui.mjs (cmake/ui.cmake assembles and links it).
extern "C" {
// Field order and types must match what the generator writes: the linker matches only the symbol
// names.
struct MorvaneUiEntry {
  const char* path;
  const char* mime;
  const unsigned char* data;
  std::uint64_t compressed_size;
  std::uint64_t size;
};
extern const MorvaneUiEntry morvane_ui_table[];
extern const std::uint64_t morvane_ui_table_count;
}

namespace morvane::app {

namespace {

// The vector is never freed, so pointers into it stay valid until the process ends.
const std::vector<UiFile>& table() {
  static const std::vector<UiFile>* files = [] {
    auto* out = new std::vector<UiFile>();
    out->reserve(morvane_ui_table_count);
    for (std::uint64_t i = 0; i < morvane_ui_table_count; ++i) {
      const auto& e = morvane_ui_table[i];
      out->push_back(UiFile{e.path, e.mime,
                            std::string_view(reinterpret_cast<const char*>(e.data),
                                             static_cast<std::size_t>(e.compressed_size)),
                            static_cast<std::size_t>(e.size)});
    }
    std::sort(out->begin(), out->end(),
              [](const UiFile& a, const UiFile& b) { return a.path < b.path; });
    return out;
  }();
  return *files;
}

}  // namespace

const UiFile* find_ui_file(std::string_view path) {
  const auto& files = table();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const UiFile& f, std::string_view p) { return f.path < p; });
  // lower_bound stops at the first path not less than the one asked for: with "a.js" and "c.js",
  // asking for "b.js" lands on "c.js", which this comparison turns down.
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::vector<const UiFile*> ui_files() {
  std::vector<const UiFile*> out;
  for (const auto& f : table()) out.push_back(&f);
  return out;
}

std::string decode_ui_file(const UiFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = file.size;
  auto result = BrotliDecoderDecompress(
      file.compressed.size(), reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
      &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    throw Error("the interface file " + std::string(file.path) + " cannot be decoded");
  }
  return out;
}

}  // namespace morvane::app
