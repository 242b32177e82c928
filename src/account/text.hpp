// Small text helpers of the account area.
#pragma once
#include <string>
#include <string_view>

namespace morvane::account {

// The text without Unicode White_Space characters at both ends.
std::string trim_white_space(std::string_view s);

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace morvane::account
