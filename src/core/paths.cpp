/*
 * Works out per-user folders from environment variables, falling back to fixed places below the
 * home folder. The lookups build paths and create nothing. An unset, empty or relative XDG
 * variable is treated alike, so each caller moves on to its default, and without a home folder
 * that default is nothing. Nothing is cached: each call reads the environment again.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/text.hpp"

namespace morvane::paths {

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return p;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  // A return of 0 with a null result means the user has no entry, so both are tested. pw_dir
  // points into buf, so it must be copied into the path before this function returns.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  if (auto x = absolute_env("XDG_DATA_HOME")) return *x / "morvane";
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "morvane";
}

std::optional<fs::path> local_data_dir() {
  if (auto x = absolute_env("XDG_CACHE_HOME")) return *x / "morvane";
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".cache" / "morvane";
}

std::optional<fs::path> projects_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Morvane";
}

std::optional<fs::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  // A file that can't be opened yields no lines, so the loop is skipped and the default below is
  // used.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // With home /home/u, "$HOME/Files" loses its first 5 characters and becomes /home/u/Files.
    if (value.rfind("$HOME", 0) == 0) value = home->string() + value.substr(5);
    // A value refused here doesn't end the search: a later line with the same key may still supply
    // the folder.
    if (!value.empty() && value.front() == '/' && fs::path(value) != *home) return fs::path(value);
  }
  return *home / "Downloads";
}

fs::path own_executable(std::error_code& ec) {
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Turns an empty link target into an error, so that an empty result comes with `ec` set.
  if (!ec && exe.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return ec ? fs::path() : exe;
}

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace morvane::paths
