// The Figma import: the `.fig` container, the canvas chunks and their decompression, the kiwi
// decoder and the layer tree. The first byte of an input picks what it feeds:
//   0: the rest is a whole canvas (header, chunks, decompression, kiwi, layer document);
//   1: a 4-byte little-endian length, a kiwi schema of that length, then a message for its
//      "Message" definition (or its first message definition);
//   2: the rest is a message for the test Figma schema named by FIG_FUZZ_SCHEMA, decoded and
//      turned into the layer document;
//   3: the rest is a whole `.fig` file (a ZIP archive or a bare canvas) imported with import_fig
//      into a scratch folder: it writes the layer file (which must be a JSON object naming the
//      file) and its assets folder inside that folder, or fails with Error and writes nothing.
// Any input must end in a decoded result or an error: never a crash, a leak, undefined
// behaviour, a hang or an allocation beyond the caps.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "fig/fig.hpp"
#include "fig/kiwi.hpp"
#include "fig/layers.hpp"
#include "fuzz_check.hpp"

namespace kiwi = morvane::fig::kiwi;

namespace {

std::unique_ptr<kiwi::Schema> figma_schema;
std::filesystem::path scratch;

void import_whole_file(std::string_view bytes) {
  namespace fs = std::filesystem;
  fs::path folder = scratch / "uploads";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path file = folder / "design.fig";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::path layers;
  try {
    layers = morvane::fig::import_fig(file);
  } catch (const morvane::Error&) {
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) ++entries;
    FUZZ_CHECK(entries == 1, "a failed import left files behind");
    return;
  }
  FUZZ_CHECK(layers == folder / "design.fig.json", layers.string());
  std::ifstream in(layers, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = morvane::json::parse(text);
  FUZZ_CHECK(doc && doc->is_object(), text.substr(0, 200));
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    fs::path rel = it->path().lexically_relative(folder);
    FUZZ_CHECK(!rel.empty() && *rel.begin() != "..", it->path().string());
    FUZZ_CHECK(!it->is_symlink(), it->path().string());
  }
}

void decode_and_lay_out(const kiwi::Schema& schema, std::string_view message) {
  const kiwi::Definition* def = schema.find("Message");
  if (!def) {
    for (const auto& d : schema.definitions())
      if (d->kind == kiwi::DefinitionKind::message) {
        def = d.get();
        break;
      }
  }
  if (!def) return;
  kiwi::Message m = kiwi::decode_message(schema, *def, message);
  try {
    morvane::Json doc = morvane::fig::layer_document(m.root(), "fuzz.fig");
    (void)morvane::json::pretty(doc).size();
  } catch (const morvane::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where there is a tmpfs: each saved file is flushed to its disk (fsync).
  char pattern[] = "/dev/shm/morvane-fig-fuzz-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0) std::strcpy(pattern, "/tmp/morvane-fig-fuzz-XXXXXX");
  scratch = ::mkdtemp(pattern);
  std::atexit([] { std::filesystem::remove_all(scratch); });
  if (const char* path = std::getenv("FIG_FUZZ_SCHEMA")) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figma_schema = std::make_unique<kiwi::Schema>(kiwi::decode_schema(bytes));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {
        morvane::Json doc = morvane::fig::decode_fig_canvas(rest, "fuzz.fig");
        (void)morvane::json::pretty(doc).size();
        break;
      }
      case 1: {
        if (rest.size() < 4) return 0;
        std::size_t n = static_cast<std::uint8_t>(rest[0]) | (static_cast<std::uint8_t>(rest[1]) << 8) |
                        (static_cast<std::uint8_t>(rest[2]) << 16) |
                        (static_cast<std::size_t>(static_cast<std::uint8_t>(rest[3])) << 24);
        rest.remove_prefix(4);
        if (n > rest.size()) n = rest.size();
        kiwi::Schema schema = kiwi::decode_schema(rest.substr(0, n));
        decode_and_lay_out(schema, rest.substr(n));
        break;
      }
      case 2:
        if (figma_schema) decode_and_lay_out(*figma_schema, rest);
        break;
      default:
        import_whole_file(rest);
        break;
    }
  } catch (const morvane::Error&) {
  } catch (const kiwi::DecodeError&) {
  }
  return 0;
}
