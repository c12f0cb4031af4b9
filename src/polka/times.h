// Arithmetic on shelf times: they come from "polka-state.json" and the extension and may hold
// any 64-bit value, so sums and differences saturate instead of overflowing.
#pragma once

#include <cstdint>
#include <limits>

namespace polka {

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b < 0 ? std::numeric_limits<std::int64_t>::min()
               : std::numeric_limits<std::int64_t>::max();
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t result;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// A stored time (0 = not set) later than now was taken before the clock went back: the span it
// began starts again now, so a reminder rhythm or a missing count does not stall until the clock
// catches up.
inline void restart_if_future(std::int64_t& at, std::int64_t now) {
  if (at != 0 && at > now) at = now;
}

}  // namespace polka
