/*
 * Opens libcurl at run time and fills a table of function pointers from it, once, on the first
 * call that asks.
 */
#include "net/curl_library.hpp"

#include "core/system_library.hpp"

namespace morvane::net {

namespace {

constexpr const char* kFileName = MORVANE_LIBCURL_FILE;
constexpr const char* kWhat = "HTTP client";

CurlLibrary load() {
  void* handle = core::open_system_library(kFileName, kWhat);
  CurlLibrary lib{};
// Run for each name in the header's list, so a function added there is resolved here too;
// "easy_init" looks up "curl_easy_init".
#define MORVANE_CURL_RESOLVE(name)                                                              \
  lib.name = reinterpret_cast<decltype(lib.name)>(                                              \
      core::system_library_symbol(handle, kFileName, "curl_" #name, kWhat));
  MORVANE_CURL_FUNCTIONS(MORVANE_CURL_RESOLVE)
#undef MORVANE_CURL_RESOLVE
  return lib;
}

}  // namespace

const CurlLibrary& libcurl() {
  static const CurlLibrary lib = load();
  return lib;
}

}  // namespace morvane::net
