// The process-wide 15-bit random generator of particles and text effects: the same sequence on every platform.
#pragma once

#include <cstdint>

// 0..32767 from a linear congruential generator (multiplier 214013, increment 2531011, bits 16 to 30). Engine
// thread only; tests seed it to get repeatable pictures.
int32_t Random15();
void SeedRandom15(uint32_t seed);
inline constexpr int32_t kRandom15Max = 32767;
