#include "render/unzip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/error.hpp"

namespace morvane::render {

namespace fs = std::filesystem;

std::string unsafe_entry_reason(std::string_view p) {
  if (p.empty()) return "an entry without a name";
  if (p.front() == '/' || p.front() == '\\') return "an absolute path: " + std::string(p);
  if (p.find('\0') != std::string_view::npos) return "a path with a NUL character";
  // Windows-made archives may separate with "\"; a drive letter is absolute there too.
  if (p.size() >= 2 && p[1] == ':') return "an absolute path: " + std::string(p);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find_first_of("/\\", start);
    std::string_view part = p.substr(start, end == std::string_view::npos ? p.npos : end - start);
    if (part == "..") return "a path leading outside the folder: " + std::string(p);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
}

[[noreturn]] void unpack_failed(std::string cause) {
  throw Error("couldn't unpack the zip", {std::move(cause)});
}

}  // namespace

void unzip_to_folder(const fs::path& archive_path, const fs::path& folder) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("couldn't open " + archive_path.string(), {os_error_text(errno)});
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    throw Error("not a zip file", {archive_text(reader.get())});
  }
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  // The entry checks below do the refusing; libarchive's ".." guard stays on behind them. (Its
  // absolute-path and symlink guards would also reject the target folder's own absolute path.)
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  const fs::path base = fs::absolute(folder);
  bool first = true;  // an archive whose first header cannot be read is no ZIP file
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (first) throw Error("not a zip file", {archive_text(reader.get())});
      unpack_failed(archive_text(reader.get()));
    }
    first = false;
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    if (auto why = unsafe_entry_reason(name); !why.empty()) unpack_failed(why);
    if (archive_entry_hardlink(entry) != nullptr) unpack_failed("a link entry: " + name);
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) unpack_failed("a link entry: " + name);
    if (type != AE_IFREG && type != AE_IFDIR) unpack_failed("an entry that is no file or folder: " + name);

    // Plain permissions only (no set-id or sticky bits, nothing writable by others); the
    // executable bits stay.
    mode_t perm = archive_entry_perm(entry) & 0755;
    if (type == AE_IFDIR) perm |= 0700;
    else perm |= 0600;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (base / name).c_str());

    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) unpack_failed(archive_text(writer.get()));
    if (type == AE_IFREG && archive_entry_size(entry) != 0) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int d = archive_read_data_block(reader.get(), &buf, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d < ARCHIVE_WARN) unpack_failed(archive_text(reader.get()));
        if (archive_write_data_block(writer.get(), buf, size, offset) < ARCHIVE_WARN) {
          unpack_failed(archive_text(writer.get()));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) unpack_failed(archive_text(writer.get()));
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) unpack_failed(archive_text(writer.get()));
}

}  // namespace morvane::render
