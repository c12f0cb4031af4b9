// The system's secure random source. Never a seeded generator: tokens and codes come from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

void secure_random(void* buffer, std::size_t size);

// A uniformly drawn number below `upper_bound` (upper_bound > 0).
std::uint32_t secure_uniform(std::uint32_t upper_bound);

// A random version-4 UUID in its 36-character lowercase hyphenated form.
std::string uuid_v4();

}  // namespace platform
