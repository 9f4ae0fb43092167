// Float to IEEE 754 binary16 conversion for half-float vertex data.
#include "core/math_half.h"

#include <cstring>

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  int32_t e = static_cast<int32_t>((bits >> 23) & 0xFFu);
  uint32_t m = bits & 0x7FFFFFu;

  if (e == 255) {
    if (m == 0) return static_cast<uint16_t>(sign | 0x7C00u);
    // A signalling NaN becomes the quiet NaN too, never an infinity.
    return static_cast<uint16_t>(sign | 0x7E00u);
  }

  m += 2u * (m & 0x1000u);  // the top of the 13 dropped bits rounds the kept 10 up
  if (m & 0x800000u) {
    m &= 0x7FFFFFu;
    ++e;
  }
  if (e > 142) return static_cast<uint16_t>(sign | 0x7C00u);
  if (e >= 113) return static_cast<uint16_t>(sign | (static_cast<uint32_t>(e - 112) << 10) | (m >> 13));
  const int32_t shift = 113 - e;
  if (shift >= 24) return static_cast<uint16_t>(sign);  // would shift the 24-bit significand out entirely
  return static_cast<uint16_t>(sign | (((m | 0x800000u) >> shift) >> 13));
}
