#include "core/git_library.hpp"

#include "core/system_library.hpp"

namespace morvane::core::git_library {

namespace {

constexpr const char* kFileName = MORVANE_LIBGIT2_FILE;
constexpr const char* kWhat = "couldn't start git";

Functions load() {
  void* handle = open_system_library(kFileName, kWhat);
  Functions f{};
#define MORVANE_GIT_RESOLVE(name) \
  f.name = reinterpret_cast<decltype(f.name)>(system_library_symbol(handle, kFileName, "git_" #name, kWhat));
  MORVANE_GIT_FUNCTIONS(MORVANE_GIT_RESOLVE)
#undef MORVANE_GIT_RESOLVE
  // Started once and never shut down: repositories are opened until the process ends.
  f.libgit2_init();
  return f;
}

}  // namespace

const Functions& functions() {
  static const Functions f = load();
  return f;
}

}  // namespace morvane::core::git_library
