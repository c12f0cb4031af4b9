// The wall clock in the form the data files and the bridge keep: whole seconds since 1970.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Whole seconds since 1970 (0 for a clock set before 1970).
inline std::int64_t unix_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace platform
