#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/error.hpp"

namespace morvane::files {

namespace {

// What read_whole answers for something that is neither a regular file nor a folder.
constexpr int kNotRegular = -1;

// Reads the whole file into `out`; 0, or the errno of the step that failed (EISDIR for a folder),
// or kNotRegular. Only regular files are read: the open never waits (a named pipe without a
// writer would block it for good) and a pipe, socket or device found there is not read at all.
int read_whole(const fs::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0) refused = errno;
  else if (S_ISDIR(st.st_mode)) refused = EISDIR;
  else if (!S_ISREG(st.st_mode)) refused = kNotRegular;
  if (refused != 0) {
    ::close(fd);
    return refused;
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) {
  std::string out;
  if (read_whole(path, out) != 0) return std::nullopt;
  return out;
}

std::string read_whole_file(const fs::path& path) {
  std::string out;
  if (int err = read_whole(path, out)) {
    throw Error("couldn't read " + path.string(),
                {err == kNotRegular ? std::string("not a regular file") : os_error_text(err)});
  }
  return out;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

namespace {

void write_all(int fd, std::string_view data, const fs::path& path) {
  if (int err = write_fully(fd, data)) throw Error("could not write " + path.string(), {os_error_text(err)});
}

}  // namespace

void sync_folder(const fs::path& folder) {
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void write_file_atomic(const fs::path& path, std::string_view data, unsigned mode) {
  fs::path folder = path.parent_path();
  std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw Error("could not write " + path.string(), {os_error_text(errno)});
  try {
    write_all(fd, data, path);
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
      throw Error("could not write " + path.string(), {os_error_text(errno)});
    }
    if (::close(fd) != 0) {
      fd = -1;
      throw Error("could not write " + path.string(), {os_error_text(errno)});
    }
    fd = -1;
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
      throw Error("could not write " + path.string(), {os_error_text(errno)});
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    throw;
  }
  sync_folder(folder);
}

void append_record(const fs::path& path, std::string_view record) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("could not write " + path.string(), {os_error_text(errno)});
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) throw Error("could not write " + path.string(), {os_error_text(err)});
  if (static_cast<size_t>(n) != record.size()) {
    throw Error("could not write " + path.string(), {"short write"});
  }
}

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw Error("could not create a temporary folder", {os_error_text(errno)});
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

fs::path TempDir::release() {
  fs::path p = std::move(path_);
  path_.clear();
  return p;
}

}  // namespace morvane::files
