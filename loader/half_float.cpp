// IEEE 754 binary16 to float conversion for the half-precision mesh records, and its leading-zero count.
#include "loader/half_float.h"

#include <bit>

uint32_t CountLeadingZeros(uint32_t value) {
  // Smear the highest set bit into every bit below it; the zeros left above it are the answer.
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  value = ~value;
  value = value - ((value >> 1) & 0x55555555u);
  value = (value & 0x33333333u) + ((value >> 2) & 0x33333333u);
  value = (value + (value >> 4)) & 0x0F0F0F0Fu;
  return (value * 0x01010101u) >> 24;
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1Fu) {
    bits = 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Rebias from 15 to 127: 112 << 10 is 0x1C000.
    bits = (static_cast<uint32_t>(half & 0x7FFFu) + 0x1C000u) << 13;
  } else if (mantissa != 0) {
    // A subnormal m x 2^-24: move its leading bit onto the implicit bit and lower the exponent to match.
    const uint32_t shift = CountLeadingZeros(mantissa) - 8;
    bits = ((126u - shift) << 23) | ((mantissa << shift) & 0x7FFFFFu);
  } else {
    bits = 0;
  }
  return std::bit_cast<float>(sign | bits);
}
