// Small text helpers of the account area.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace morvane::account {

// The text without Unicode White_Space characters at both ends.
std::string trim_white_space(std::string_view s);

}  // namespace morvane::account

namespace morvane::account {

// The pieces of a text between runs of Unicode White_Space (no empty pieces).
std::vector<std::string> split_white_space(std::string_view s);

}  // namespace morvane::account
