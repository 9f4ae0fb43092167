// IEEE 754 binary16 to float conversion for the half-precision mesh records, and its leading-zero count.
#pragma once

#include <cstdint>

// Number of zero bits above the highest set bit: 0 to 32, 32 for 0.
uint32_t CountLeadingZeros(uint32_t value);

// The exact float value of a binary16 number, for every one of the 65536 inputs: signed zeros, subnormals,
// infinities and NaNs (whose payload is kept in the top mantissa bits) included.
float HalfToFloat(uint16_t half);
