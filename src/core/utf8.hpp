// UTF-8 validity of byte strings taken from outside (environment, request paths).
#pragma once
#include <string_view>

namespace morvane::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s);

}  // namespace morvane::text
