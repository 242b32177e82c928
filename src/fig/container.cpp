// The `.fig` container: a ZIP archive (canvas.fig, meta.json, thumbnail.png, images/...) or a bare
// canvas, and the import that writes the assets folder and the layer file beside the upload.
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <climits>

#include "core/archive.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "fig/fig.hpp"

namespace morvane::fig {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{1} << 30;
constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxEntryBytes = std::size_t{512} << 20;

// Code page 437, the ZIP format's name encoding when a name is not UTF-8: bytes 80-FF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char16_t u = kCp437High[c - 0x80];
    if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return out;
}

// The extension of an image entry, from its first bytes.
const char* image_extension(std::string_view d) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  if (d.size() >= 4 && at(0) == 0x89 && at(1) == 0x50 && at(2) == 0x4E && at(3) == 0x47) return "png";
  if (d.size() >= 2 && at(0) == 0xFF && at(1) == 0xD8) return "jpg";
  if (d.size() >= 3 && d.substr(0, 3) == "GIF") return "gif";
  if (d.size() >= 13 && d.substr(8, 4) == "WEBP") return "webp";
  return "bin";
}

// The rest of an "images/" name is used only when it is one plain file name.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

struct Asset {
  fs::path relative;  // below the assets folder
  std::string content;
};

// An entry of the archive that the import leaves out, and why.
struct LeftOut {
  std::string entry;
  std::string why;
};

struct Archive {
  std::string canvas;
  std::vector<Asset> assets;
  std::vector<LeftOut> left_out;
};

[[noreturn]] void reader_error(::archive* a, const char* fallback) {
  const char* why = archive_error_string(a);
  throw Error(why ? why : fallback);
}

// Reads every entry of the ZIP archive in the order of its central directory, keeping the canvas
// and the entries that become assets in memory; nothing is written here.
Archive read_archive(std::string_view data, UnpackBudget& budget) {
  const archives::Utf8EntryNames utf8_names;
  std::unique_ptr<::archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) throw Error("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
    reader_error(a.get(), "not a zip file");

  Archive out;
  std::size_t entries = 0;
  std::string content;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) reader_error(a.get(), "couldn't read an entry of the zip");
    if (++entries > kMaxEntries) throw Error("the .fig file holds more than 100000 entries");

    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (!text::is_valid_utf8(name)) name = cp437_to_utf8(name);
    if (name.empty()) {
      out.left_out.push_back({"entry " + std::to_string(entries), "its name can't be read"});
      continue;
    }

    content.clear();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kMaxEntryBytes))
      throw Error("an entry of the .fig file unpacks to more than 512 MiB");
    char buffer[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
      if (n < 0) reader_error(a.get(), "couldn't read an entry of the zip");
      if (n == 0) break;
      budget.take(static_cast<std::size_t>(n));
      content.append(buffer, static_cast<std::size_t>(n));
      if (content.size() > kMaxEntryBytes) throw Error("an entry of the .fig file unpacks to more than 512 MiB");
    }

    if (name == "canvas.fig") {
      out.canvas = std::move(content);
      content = std::string();
    } else if (name == "meta.json" || name == "thumbnail.png") {
      out.assets.push_back({fs::path(name), std::move(content)});
      content = std::string();
    } else if (name.size() >= 7 && name.compare(0, 7, "images/") == 0) {
      std::string rest = name.substr(7);
      if (rest.empty()) continue;  // the folder's own entry
      if (!plain_file_name(rest)) {
        out.left_out.push_back({name, "an image's name must be one file name after \"images/\""});
        continue;
      }
      rest += ".";
      rest += image_extension(content);
      out.assets.push_back({fs::path("images") / rest, std::move(content)});
      content = std::string();
    }
  }
  if (out.canvas.empty()) throw Error("no canvas.fig inside the .fig file");
  return out;
}

// The file name up to its last dot; a name whose only dot is its first character stays whole.
std::string file_stem(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

fs::path import_fig(const fs::path& fig_file) {
  // The saved upload, read beneath its folder: a regular file only (a link or FIFO put in its
  // place is refused, never followed or waited on), within the bound.
  fs::path folder = fig_file.parent_path();
  const files::UserFolder uploads = files::UserFolder::open(folder, folder.string());
  const std::string saved_name = fig_file.filename().string();
  if (auto st = uploads.stat(saved_name); st && S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) > kMaxFileBytes) {
    throw Error("the .fig file is larger than 1 GiB");
  }
  std::string data = uploads.read(saved_name, kMaxFileBytes);

  std::string file_name = text::utf8_lossy(fig_file.filename().native());
  fs::path assets_folder = folder / (file_stem(file_name) + "-assets");
  fs::path layer_file = folder / (file_name + ".json");

  // Everything is read and decoded before anything is written, so a file that can't be read as a
  // Figma file leaves the folder as it was. What is unpacked, the archive's entries and then the
  // canvas chunks, is counted against one budget as it comes out, so a small file that unpacks
  // to gigabytes stops early.
  UnpackBudget budget = UnpackBudget::for_file(data.size());
  Json document;
  std::vector<Asset> assets;
  if (data.size() >= 2 && data[0] == 'P' && data[1] == 'K') {
    Archive archive = read_archive(data, budget);
    data = std::string();
    document = decode_fig_canvas(archive.canvas, file_name, &budget);
    assets = std::move(archive.assets);
    // The layer file says which of the archive's entries are not in the assets folder, and why,
    // so the one who reads it knows a picture is missing.
    if (!archive.left_out.empty() && document.is_object()) {
      Json left_out = Json::array();
      for (const LeftOut& l : archive.left_out) left_out.push_back(Json::object({{"entry", l.entry}, {"why", l.why}}));
      document["leftOut"] = std::move(left_out);
    }
  } else {
    document = decode_fig_canvas(data, file_name, &budget);
  }

  // The assets folder is built beside its name and swapped in whole (a link at it, or at its
  // images folder, is replaced, never written through; a kill leaves the old folder or the new
  // one). A picture whose name the file system can't hold is left out and said so.
  std::vector<LeftOut> too_long;
  auto fill = [&](const files::UserFolder& fresh) {
    for (const auto& asset : assets) {
      bool fits = true;
      for (const auto& part : asset.relative) fits = fits && part.native().size() <= NAME_MAX;
      if (!fits) {
        too_long.push_back({text::utf8_lossy(asset.relative.native()), "its name is too long for the file system"});
        continue;
      }
      const fs::path parent = asset.relative.parent_path();
      const files::UserFolder into = parent.empty() ? fresh.folder({}) : fresh.folder(parent.string(), true);
      into.write(asset.relative.filename().string(), asset.content);
    }
  };
  if (!assets.empty()) uploads.replace_folder(assets_folder.filename().string(), fill);
  if (!too_long.empty() && document.is_object()) {
    if (!document.contains("leftOut")) document["leftOut"] = Json::array();
    for (const LeftOut& l : too_long) document["leftOut"].push_back(Json::object({{"entry", l.entry}, {"why", l.why}}));
  }
  uploads.write(layer_file.filename().string(), json::pretty(document));
  return layer_file;
}

}  // namespace morvane::fig
