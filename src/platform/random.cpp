/*
 * Random bytes, bounded numbers and UUIDs all come from libsodium, behind a start-up check that
 * ends the process on failure, so callers get no error to handle.
 */
#include "platform/random.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

void ensure_sodium() {
  // The static's initialiser runs once, even when several threads make the first call together.
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("libsodium could not start\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

void secure_random(void* buffer, std::size_t size) {
  ensure_sodium();
  randombytes_buf(buffer, size);
}

std::uint32_t secure_uniform(std::uint32_t upper_bound) {
  ensure_sodium();
  return randombytes_uniform(upper_bound);
}

std::string uuid_v4() {
  unsigned char bytes[16];
  secure_random(bytes, sizeof bytes);
  // Sets the version nibble, then the variant bits: 0xFF becomes 0x4F here and 0xBF below.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes group the 32 digits 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace platform
