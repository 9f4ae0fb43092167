// Finds the pipe number that gives a window's pipe a chosen id, for tests of pipes whose ids meet.
#pragma once

#include <cstdint>
#include <optional>

#include "core/crc32.h"

namespace pomly_test {

// The id of a window's pipe is a CRC of window and number, an affine map of the number's 32 bits over GF(2): the
// number is found by solving for those bits against the ids of the 32 single-bit numbers, with no blind search.
// Nothing when no number of the window has the id.
inline std::optional<uint32_t> PipeNumberWithId(uint32_t window, uint32_t id) {
  const uint32_t base = MakePipeId(window, 0);
  uint32_t basis[32] = {};
  uint32_t numbers[32] = {};  // the number whose id, less base, is basis[bit]
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t image = MakePipeId(window, 1u << i) ^ base;
    uint32_t number = 1u << i;
    for (int bit = 31; bit >= 0 && image != 0; --bit) {
      if (((image >> bit) & 1u) == 0) continue;
      if (basis[bit] == 0) {
        basis[bit] = image;
        numbers[bit] = number;
        break;
      }
      image ^= basis[bit];
      number ^= numbers[bit];
    }
  }
  uint32_t rest = id ^ base;
  uint32_t number = 0;
  for (int bit = 31; bit >= 0; --bit) {
    if (((rest >> bit) & 1u) == 0) continue;
    if (basis[bit] == 0) return std::nullopt;
    rest ^= basis[bit];
    number ^= numbers[bit];
  }
  if (MakePipeId(window, number) != id) return std::nullopt;
  return number;
}

}  // namespace pomly_test
