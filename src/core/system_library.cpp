#include "core/system_library.hpp"

#include <dlfcn.h>

#include "core/error.hpp"

namespace morvane::core {

void* open_system_library(const char* file_name, const std::string& what) {
  // RTLD_LOCAL: its symbols reach only the tables that ask for them, never other libraries.
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw Error(what, {std::string(file_name) + " can't be loaded: " + (why ? why : "unknown cause")});
  }
  return handle;
}

void* system_library_symbol(void* library, const char* file_name, const char* symbol,
                            const std::string& what) {
  dlerror();
  void* address = dlsym(library, symbol);
  if (address == nullptr) {
    throw Error(what, {std::string(file_name) + " has no " + symbol + " (too old a version?)"});
  }
  return address;
}

}  // namespace morvane::core
