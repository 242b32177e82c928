// Replacing the running executable and starting it again.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "update/update.hpp"
#include "update/update_internal.hpp"

namespace morvane::update {

namespace {

// Every descriptor above the standard three is closed by the coming execv.
void mark_descriptors_close_on_exec() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return;
  int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // The entries "." and ".." drop out here, as strtol reads no digits from them. The directory
    // stream's own descriptor is skipped because closedir below ends it anyway.
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

std::vector<std::string> own_arguments() {
  // The kernel gives the arguments with a NUL after each: "a\0b\0" yields "a" from 0, "b" from 2,
  // and the loop ends at 4. An empty argument stays as an empty string. An unreadable file gives
  // an empty list, which restart fills with the program's path.
  std::string cmdline = files::read_file("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t nul = cmdline.find('\0', start);
    out.push_back(cmdline.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return out;
}

}  // namespace

void replace_executable(const std::filesystem::path& executable, const std::string& package) {
  auto folder = executable.parent_path();
  // The temporary file lies in the executable's own folder, since rename cannot cross file
  // systems.
  auto temp = folder / ("." + executable.filename().string() + ".update-" + std::to_string(::getpid()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) throw Error("couldn't write " + temp.string(), {os_error_text(errno)});
  if (int err = files::write_fully(fd, package)) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw Error("couldn't write " + temp.string(), {os_error_text(err)});
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    // Kept before unlink, which may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    throw Error("couldn't write " + temp.string(), {os_error_text(err)});
  }
  // The rename swaps the directory entry in one step. The running process keeps its old file open,
  // so its code stays intact until the restart.
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw Error("couldn't replace " + executable.string(), {os_error_text(err)});
  }
  files::sync_folder(folder);
}

namespace detail {

[[noreturn]] void restart(const std::filesystem::path& executable) {
  auto args = own_arguments();
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until execv has read
  // them.
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  mark_descriptors_close_on_exec();
  ::execv(executable.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace detail

}  // namespace morvane::update
