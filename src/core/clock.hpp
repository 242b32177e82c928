// The wall clock as the stored records count it.
#pragma once
#include <cstdint>

namespace morvane::clock {

// Whole seconds since the Unix epoch; 0 when the clock is set before it.
std::uint64_t unix_now();

}  // namespace morvane::clock
