/*
 * Streams a zip or tar.gz archive through libarchive and writes its files and folders below a
 * target folder. The extraction loop reads one header at a time and passes it to the unpacker,
 * which settles the entry's place, checks that place and the entry's type, then writes the data.
 * Both work on the same libarchive reader, so an entry's data has to be read before the next
 * header is requested. A refused entry is either skipped or ends the run, as the caller's options
 * say; entries written before a failure stay in the target.
 */
#include "core/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/error.hpp"
#include "core/path_guard.hpp"

namespace morvane::archives {

namespace fs = std::filesystem;

// Returns an empty string for an acceptable path, else the reason for refusal. Only a whole ".."
// part counts: "a\..\b" splits into "a", ".." and "b" and is refused, while "a..b" passes.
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

// uselocale changes the calling thread only, so the object must be destroyed on the thread that
// made it. If the locale can't be made, the thread keeps its own and the destructor does nothing.
Utf8EntryNames::Utf8EntryNames() {
  // Only the character type matters to the name conversions; "C.UTF-8" is always installed.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return;
  utf8_ = utf8;
  previous_ = ::uselocale(utf8);
}

Utf8EntryNames::~Utf8EntryNames() {
  if (utf8_ == nullptr) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(utf8_));
}

namespace {

struct ReaderDeleter {
  void operator()(::archive* a) const { archive_read_free(a); }
};

std::string archive_text(::archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "unknown error";
}

std::string_view kind_name(Format format) { return format == Format::zip ? "zip" : "tar.gz"; }

class Unpacker {
 public:
  Unpacker(::archive* reader, const fs::path& target, const Extraction& how)
      : reader_(reader), target_(target), how_(how) {}

  // Writes the current entry, or refuses it by the extraction's rule; true when it was written.
  bool entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    // A place function that returns nothing drops the entry silently, even where refusals are
    // errors. The checks below judge the path it returned, not the archive's own name.
    std::optional<std::string> placed = how_.place ? how_.place(name) : std::optional(name);
    if (!placed) return false;
    if (auto why = unsafe_entry_reason(*placed); !why.empty()) return refuse(why);
    const auto type = archive_entry_filetype(entry);
    // A hard link can carry a regular file's type, so the type alone wouldn't reveal it.
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      return refuse("a link entry: " + name);
    }
    if (type != AE_IFREG && type != AE_IFDIR) return refuse("an entry that is no file or folder: " + name);

    fs::path path = target_ / *placed;
    // The entries make no links, but the target may hold some already: the real location counts.
    if (!files::path_is_inside(target_, path)) return refuse("a path leading outside the folder: " + name);
    std::error_code ec;
    fs::create_directories(type == AE_IFDIR ? path : path.parent_path(), ec);
    if (ec) failed("couldn't create " + path.parent_path().string() + ": " + os_error_text(ec));
    if (type == AE_IFDIR) return true;
    // Only the execute bits count: 0700 becomes 0755, 0600 becomes 0644, and set-user-ID bits are
    // lost.
    mode_t perm = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    write_file(path, perm);
    return true;
  }

  [[noreturn]] void failed(std::string cause) const {
    throw Error("couldn't unpack the " + std::string(kind_name(how_.format)), {std::move(cause)});
  }

 private:
  ::archive* reader_;
  const fs::path& target_;
  const Extraction& how_;

  bool refuse(std::string why) const {
    if (how_.refused == Refused::skip) return false;
    failed(std::move(why));
  }

  // The current entry's data into a new file at `path`, never through a link standing there.
  void write_file(const fs::path& path, mode_t perm) const {
    // O_NOFOLLOW covers only the last path component; links among the parent folders are caught by
    // the location check in entry(). With O_TRUNC, a later entry of the same path replaces the
    // earlier one's content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd < 0) failed("couldn't write " + path.string() + ": " + os_error_text(errno));
    struct FdCloser {
      int fd;
      ~FdCloser() { ::close(fd); }
    } closer{fd};
    // O_CREAT's mode is masked by the umask and ignored for a file that was there already.
    ::fchmod(fd, perm);
    for (;;) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader_, &buf, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) failed(archive_text(reader_));
      const char* p = static_cast<const char*>(buf);
      while (size > 0) {
        // Each block brings its own offset, so gaps in a sparse file are left as holes. A short
        // write continues where it stopped: 4096 of 65536 bytes written leaves 61440 at offset +
        // 4096.
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed("couldn't write " + path.string() + ": " + os_error_text(n < 0 ? errno : ENOSPC));
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
      }
    }
  }
};

}  // namespace

// Returns the number of entries written, folders included; an archive without entries gives 0.
std::size_t extract(const fs::path& archive_path, const fs::path& target, const Extraction& how) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("couldn't open " + archive_path.string(), {os_error_text(errno)});
  // Declared before the reader, so the descriptor closes only after the reader is freed;
  // libarchive doesn't close a descriptor it was handed.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  const Utf8EntryNames utf8_names;
  std::unique_ptr<::archive, ReaderDeleter> reader(archive_read_new());
  if (how.format == Format::zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  const std::string not_one = "not a " + std::string(kind_name(how.format)) + " file";
  if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    throw Error(not_one, {archive_text(reader.get())});
  }
  Unpacker unpacker(reader.get(), target, how);
  std::size_t written = 0;
  bool first = true;  // an archive whose first header can't be read is no archive of the kind
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      if (first) throw Error(not_one, {archive_text(reader.get())});
      unpacker.failed(archive_text(reader.get()));
    }
    first = false;
    if (unpacker.entry(entry)) ++written;
  }
  return written;
}

}  // namespace morvane::archives
