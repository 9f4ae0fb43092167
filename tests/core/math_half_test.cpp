// FloatToHalf against hand-encoded binary16 values.
#include "core/math_half.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

float Bits(uint32_t bits) { return std::bit_cast<float>(bits); }

struct HalfCase {
  const char* what;
  float value;
  uint16_t half;
};

const HalfCase kCases[] = {
    {"zero", 0.0f, 0x0000},
    {"negative zero", -0.0f, 0x8000},
    {"one", 1.0f, 0x3C00},
    {"minus two and a half", -2.5f, 0xC100},
    {"0.1 (dropped part below half)", 0.1f, 0x2E66},
    {"largest half 65504", 65504.0f, 0x7BFF},
    {"65519 stays finite", 65519.0f, 0x7BFF},
    {"65520 rounds to infinity", 65520.0f, 0x7C00},
    {"70000 overflows", 70000.0f, 0x7C00},
    {"-70000 overflows negative", -70000.0f, 0xFC00},
    {"1e30 overflows", 1e30f, 0x7C00},
    {"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
    {"negative infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
    {"quiet NaN", Bits(0x7FC00000u), 0x7E00},
    {"negative quiet NaN", Bits(0xFFC00001u), 0xFE00},
    {"signalling NaN stays a NaN", Bits(0x7F800001u), 0x7E00},
    {"smallest normal 2^-14", std::ldexp(1.0f, -14), 0x0400},
    {"denormal 2^-15", std::ldexp(1.0f, -15), 0x0200},
    {"largest denormal 2^-14 - 2^-24", std::ldexp(1.0f, -14) - std::ldexp(1.0f, -24), 0x03FF},
    {"smallest denormal 2^-24", std::ldexp(1.0f, -24), 0x0001},
    {"negative denormal -2^-24", -std::ldexp(1.0f, -24), 0x8001},
    {"denormal truncated: 1.5 x 2^-24", std::ldexp(1.5f, -24), 0x0001},
    {"denormal truncated: 1.99 x 2^-24", std::ldexp(1.99f, -24), 0x0001},
    {"2^-25 gives zero", std::ldexp(1.0f, -25), 0x0000},
    {"1e-30 gives zero", 1e-30f, 0x0000},
    {"-1e-30 gives negative zero", -1e-30f, 0x8000},
    {"float denormal gives zero", Bits(0x00000001u), 0x0000},
    {"just below 2^-14 rounds up to it", Bits((112u << 23) | 0x7FF000u), 0x0400},
    // Rounding: the top dropped bit decides alone, so an exact tie goes away from zero (0x3C01, where
    // round-to-nearest-even would give 0x3C00).
    {"tie 1 + 2^-11 rounds up", 1.0f + std::ldexp(1.0f, -11), 0x3C01},
    {"tie 1 + 3 x 2^-11 rounds up", 1.0f + 3.0f * std::ldexp(1.0f, -11), 0x3C02},
    {"just below the tie rounds down", Bits(0x3F800FFFu), 0x3C00},
    {"just above the tie rounds up", Bits(0x3F801001u), 0x3C01},
    {"rounding carries into the exponent", 2.0f - std::ldexp(1.0f, -12), 0x4000},
    {"negative tie rounds away from zero", -(1.0f + std::ldexp(1.0f, -11)), 0xBC01},
};

TEST(MathHalf, ConvertsAsSpecified) {
  for (const HalfCase& c : kCases) {
    EXPECT_EQ(FloatToHalf(c.value), c.half) << c.what;
  }
}

}  // namespace
