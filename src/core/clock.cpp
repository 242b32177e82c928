/*
 * Truncates the system clock to whole seconds and clamps negative counts, which would wrap to huge
 * unsigned values.
 */
#include "core/clock.hpp"

#include <chrono>

namespace morvane::clock {

std::uint64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace morvane::clock
