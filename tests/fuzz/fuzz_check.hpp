// What every fuzz target shares: a property check that stops the run with the broken property
// and the value that broke it, so libFuzzer keeps the input as a finding.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void property_failed(const char* property, const char* file, int line,
                                         std::string_view detail) {
  std::fprintf(stderr, "\nproperty broken: %s (%s:%d)\n", property, file, line);
  if (!detail.empty()) {
    // Control bytes are shown as \xHH so that the value stays readable.
    std::string shown;
    for (unsigned char c : detail.substr(0, 4000)) {
      if (c < 32 && c != '\n') {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += hex;
      } else {
        shown += static_cast<char>(c);
      }
    }
    std::fprintf(stderr, "value: %s%s\n", shown.c_str(), detail.size() > 4000 ? "..." : "");
  }
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

// Stops the run unless `condition` holds; `detail` (text) is printed with the property.
#define FUZZ_CHECK(condition, detail)                                         \
  do {                                                                        \
    if (!(condition)) fuzz::property_failed(#condition, __FILE__, __LINE__, (detail)); \
  } while (false)
