// The process-wide 15-bit random generator.
#include "core/random15.h"

namespace {
uint32_t g_state = 1;
}  // namespace

int32_t Random15() {
  g_state = g_state * 214013u + 2531011u;
  return static_cast<int32_t>((g_state >> 16) & 0x7FFFu);
}

void SeedRandom15(uint32_t seed) { g_state = seed; }
