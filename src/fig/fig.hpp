// Figma file import: the face of the room. A `.fig` file saved in a project's uploads folder
// becomes a layer file ("<file name>.json", a compact tree of pages and layers with their sizes,
// fills, texts, fonts and a summary of colours and fonts) and an assets folder ("<stem>-assets",
// with meta.json, thumbnail.png and images/ from the file's archive) beside it. Entry names are
// read as UTF-8 whatever the locale; an archive entry that should have become an asset but could
// not (a name that can't be read, an image name that is no plain file name) is listed in the
// layer file's `leftOut` member as {entry, why}, which is absent when nothing was left out.
//
//   std::filesystem::path layers = fig::import_fig(project / "uploads/design.fig");
//
// Contract:
// - import_fig is blocking (it reads, decompresses and writes); run it on the blocking pool. It
//   keeps no state between calls; two imports may run at the same time.
// - A file that can't be read as a Figma file throws morvane::Error with one of the texts below
//   and writes nothing: the assets and the layer file are written only once the whole document
//   has been built. A failure while writing throws the system's error; what was written stays.
// - Hostile input is capped: the file (1 GiB), archive entries (100,000 of them, 512 MiB each),
//   each decompressed canvas chunk (256 MiB), the nesting (64 levels) and the number of decoded
//   values (32 Mi), the node changes read (20,000) and the layers expanded (5,000). Everything an
//   import unpacks (the archive's entries and the canvas chunks together) is counted while it is
//   unpacked against one budget: 100 times the file's size (at least 64 MiB) and never more than
//   512 MiB; the import stops at the first byte past it, before anything is written.
//
// Error texts (the caller puts "couldn't read <name> as a Figma file: " in front):
//   "no canvas.fig inside the .fig file", "not a Figma canvas", "the Figma file has no data",
//   the zstd library's error name or "incomplete frame", "unknown compression" (with the zlib
//   decoder's text as cause), "couldn't read the Figma schema", "no Message type",
//   "couldn't decode the Figma file", "no layers in the Figma file", the ZIP reader's error, and
//   for the caps "the .fig file is larger than 1 GiB", "the .fig file holds more than 100000
//   entries", "an entry of the .fig file unpacks to more than 512 MiB", "a chunk of the Figma
//   canvas unpacks to more than 256 MiB", and for the budget "the .fig file unpacks to more than
//   <limit>, the limit for a file of <size>" (sizes with one decimal, in KiB below one MiB,
//   else in MiB: "64.0 MiB", "212.4 KiB").
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"

namespace morvane::fig {

// What one import may unpack in all, counted as the bytes come out of the decompressors.
class UnpackBudget {
 public:
  // The budget of a file of `file_bytes` bytes: 100 times its size, at least 64 MiB, at most
  // 512 MiB.
  static UnpackBudget for_file(std::uintmax_t file_bytes);
  // No budget: only the cap of each chunk applies.
  static UnpackBudget unlimited();

  // Counts `bytes` more unpacked bytes; throws Error with the budget's text once the total passes
  // the limit.
  void take(std::size_t bytes);
  // How many bytes may still come (so a buffer is never made larger than that).
  std::size_t left() const { return limit_ - used_; }
  std::size_t limit() const { return limit_; }

 private:
  UnpackBudget(std::size_t limit, std::uintmax_t file_bytes) : limit_(limit), file_bytes_(file_bytes) {}
  std::size_t limit_;
  std::uintmax_t file_bytes_;
  std::size_t used_ = 0;
};

// Imports the `.fig` file at the absolute path `fig_file`: writes the assets folder and the layer
// file beside it and answers the layer file's absolute path.
std::filesystem::path import_fig(const std::filesystem::path& fig_file);

// Decodes a Figma canvas (the archive's canvas.fig, or a whole bare `.fig` file) into the layer
// document; `file_name` becomes its `file` member. Pure: touches no file. The chunks it unpacks
// are counted against `budget` (without one, only the cap of each chunk applies).
Json decode_fig_canvas(std::string_view canvas, std::string_view file_name,
                       UnpackBudget* budget = nullptr);

// Decompresses one canvas chunk: zstd (recognised by its magic number), else raw deflate, else
// zlib-wrapped deflate; what it unpacks is counted against `budget` when one is given.
std::string decompress_fig_chunk(std::string_view chunk, UnpackBudget* budget = nullptr);

// The caps of the canvas decoding.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{256} << 20;

}  // namespace morvane::fig
