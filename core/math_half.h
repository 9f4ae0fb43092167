// Float to IEEE 754 binary16 conversion for half-float vertex data.
#pragma once

#include <cstdint>

// Normal results round on the top dropped bit (ties away from zero, not to even); results below 2^-14 are
// denormals truncated after that rounding; 65520 and above give infinity; every NaN gives the quiet NaN 0x7E00,
// each with the float's sign in bit 15.
uint16_t FloatToHalf(float value);
