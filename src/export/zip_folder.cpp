#include "export/zip_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/partial_file.hpp"
#include "core/user_folder.hpp"

namespace morvane::exporting {

namespace {

constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0;       // 00:00:00
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = (3u << 8) | 20;  // Unix, format 2.0
constexpr std::uint32_t kFileAttributes = 0100644u << 16;
constexpr std::uint32_t kFolderAttributes = (040755u << 16) | 0x10;  // with MS-DOS "directory"
constexpr std::uint16_t kUtf8Flag = 1u << 11;
constexpr std::uint64_t kMaxField = 0xFFFFFFFFull;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool is_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One entry as the central directory records it.
struct CentralEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::uint32_t attributes = 0;
  std::uint32_t offset = 0;
};

// Raw deflate of the whole content at level 6.
std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("couldn't start the zip compressor");
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  std::size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw Error("couldn't compress a zip entry");
  out.resize(produced);
  return out;
}

class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& path) {
    try {
      fd_ = files::open_output_file(path);
    } catch (const Error& e) {
      throw Error("couldn't create the zip", e.causes());
    }
  }
  ~ZipWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void add_folder(const std::string& name) { add(name, std::string(), false, kFolderAttributes); }
  void add_file(const std::string& name, const std::string& data) {
    add(name, data, true, kFileAttributes);
  }

  // Writes the central directory and closes the file.
  void finish() {
    if (entries_.size() > 0xFFFF || offset_ > kMaxField) throw Error("too many entries for a zip");
    std::string dir;
    for (const auto& e : entries_) {
      put32(dir, 0x02014b50);
      put16(dir, kVersionMadeBy);
      put16(dir, kVersionNeeded);
      put16(dir, e.flags);
      put16(dir, e.method);
      put16(dir, kDosTime);
      put16(dir, kDosDate);
      put32(dir, e.crc);
      put32(dir, e.compressed);
      put32(dir, e.size);
      put16(dir, static_cast<std::uint16_t>(e.name.size()));
      put16(dir, 0);  // extra field
      put16(dir, 0);  // comment
      put16(dir, 0);  // disk number
      put16(dir, 0);  // internal attributes
      put32(dir, e.attributes);
      put32(dir, e.offset);
      dir += e.name;
    }
    const auto dir_offset = static_cast<std::uint32_t>(offset_);
    if (offset_ + dir.size() > kMaxField) throw Error("the zip is too large");
    const auto dir_size = static_cast<std::uint32_t>(dir.size());
    put32(dir, 0x06054b50);
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, static_cast<std::uint16_t>(entries_.size()));
    put16(dir, static_cast<std::uint16_t>(entries_.size()));
    put32(dir, dir_size);
    put32(dir, dir_offset);
    put16(dir, 0);
    write(dir);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Error("couldn't finish the zip", {os_error_text(errno)});
  }

 private:
  void add(const std::string& name, const std::string& data, bool deflated,
           std::uint32_t attributes) {
    if (name.size() > 0xFFFF) throw Error(name.substr(0, 80) + "…: too long for a zip entry name");
    if (data.size() >= kMaxField) throw Error(name + ": too large for a zip entry");
    CentralEntry e;
    e.name = name;
    e.flags = is_ascii(name) ? 0 : kUtf8Flag;
    e.attributes = attributes;
    e.size = static_cast<std::uint32_t>(data.size());
    e.crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string body;
    if (deflated) {
      e.method = 8;
      body = deflate_raw(data);
    }
    if (body.size() >= kMaxField || offset_ > kMaxField) throw Error(name + ": too large for a zip");
    e.compressed = static_cast<std::uint32_t>(body.size());
    e.offset = static_cast<std::uint32_t>(offset_);
    std::string header;
    put32(header, 0x04034b50);
    put16(header, kVersionNeeded);
    put16(header, e.flags);
    put16(header, e.method);
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, e.crc);
    put32(header, e.compressed);
    put32(header, e.size);
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, 0);
    header += name;
    write(header);
    write(body);
    entries_.push_back(std::move(e));
  }

  void write(const std::string& bytes) {
    if (files::write_fully(fd_, bytes) != 0) throw Error("couldn't write the zip", {os_error_text(errno)});
    offset_ += bytes.size();
  }

  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::vector<CentralEntry> entries_;
};

// The most one file of a design may hold to be packed: far beyond any page, picture or video a
// design carries, and well inside the format's 4 GiB (the writer holds the file while it packs it).
constexpr std::size_t kMaxPackedFileBytes = std::size_t{1} << 30;

}  // namespace

void zip_folder(const fs::path& source_folder, const fs::path& zip_path,
                const std::optional<std::string>& top_name,
                const std::vector<std::string>& excluded_names) {
  // Everything is listed and read beneath a handle on the source folder: a sub-folder is opened
  // beneath its parent, never through a link, so a folder renamed or swapped for a link while
  // the archive is written never leads the walk out; a file is read only as a regular file (a
  // FIFO or device swapped in after the listing is refused at once, never waited on).
  ZipWriter zip(zip_path);
  std::exception_ptr failure;
  try {
    // Folders still to list: the handle of the folder that holds each and its name there (none for
    // the source folder itself), with its entry-name prefix. A folder is opened beneath its parent
    // only when its turn comes, so the open handles are those of the folders on the way down, not
    // one for every folder met.
    struct Pending {
      std::shared_ptr<const files::UserFolder> parent;
      std::string name;
      std::string prefix;
    };
    std::vector<Pending> stack;
    stack.push_back({std::make_shared<const files::UserFolder>(files::UserFolder::open(source_folder)), {}, {}});
    while (!stack.empty()) {
      Pending next = std::move(stack.back());
      stack.pop_back();
      std::shared_ptr<const files::UserFolder> folder = next.parent;
      if (!next.name.empty()) {
        try {
          folder = std::make_shared<const files::UserFolder>(next.parent->folder(next.name));
        } catch (const Error&) {
          // No longer a folder (a link put there meanwhile): its content is left out like a link's.
          if (next.parent->kind(next.name) == files::EntryKind::folder) throw;
          continue;
        }
      }
      const std::string& prefix = next.prefix;
      std::vector<std::string> listed = folder->list();
      // Byte order of the names (capitals before small letters, a prefix before longer names).
      std::sort(listed.begin(), listed.end());
      for (const auto& name : listed) {
        if (prefix.empty() &&
            std::find(excluded_names.begin(), excluded_names.end(), name) != excluded_names.end()) {
          continue;
        }
        if (name == ".DS_Store") continue;
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        const std::string entry_name = top_name ? *top_name + "/" + relative : relative;
        const auto st = folder->stat(name);
        if (!st || S_ISLNK(st->st_mode)) continue;  // gone meanwhile, or a link: never followed
        if (S_ISDIR(st->st_mode)) {
          zip.add_folder(entry_name + "/");
          stack.push_back({folder, name, relative});
          continue;
        }
        // Sockets, pipes and devices hold no content of a design: left out, never opened.
        if (!S_ISREG(st->st_mode)) continue;
        std::optional<std::string> data;
        try {
          data = folder->read_if_present(name, kMaxPackedFileBytes);
        } catch (const Error&) {
          // Swapped meanwhile for a link, a FIFO or a device: left out as those are.
          if (folder->kind(name) != files::EntryKind::file) continue;
          // The entry stays, empty, so the archive shows which file stopped it.
          zip.add_file(entry_name, std::string());
          throw;
        }
        if (!data) continue;  // removed meanwhile
        zip.add_file(entry_name, *data);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      zip.finish();
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  zip.finish();
}

}  // namespace morvane::exporting
