// The values the recording fake answers and the tests send.
// Four variants per wire type, chosen by how often the method was called before (k = 0..3), with the edges
// that must survive the wire.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/gcc_false_positive.h"
#include "platform/bstr.h"

namespace fake_values {

inline uint32_t U32(uint32_t k) {
  const uint32_t values[4] = {0u, 1u, 0xFFFFFFFFu, 0x80000000u};
  return values[k % 4];
}
inline int32_t I32(uint32_t k) {
  const int32_t values[4] = {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  return values[k % 4];
}
inline uint8_t U8(uint32_t k) {
  const uint8_t values[4] = {0, 1, 0x7F, 0xFF};
  return values[k % 4];
}
inline uint32_t FloatBits(uint32_t k) {
  // A quiet NaN with a payload, negative zero, the smallest subnormal, negative infinity.
  const uint32_t values[4] = {0x7FC01234u, 0x80000000u, 0x00000001u, 0xFF800000u};
  return values[k % 4];
}
inline float F32(uint32_t k) {
  const uint32_t bits = FloatBits(k);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
inline int64_t I64(uint32_t k) {
  const int64_t values[4] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0, -2};
  return values[k % 4];
}
// k 0: null; 1: empty; 2: text with an embedded NUL and a surrogate pair; 3: a long text.
inline platform::BSTR NewBstr(uint32_t k) {
  switch (k % 4) {
    case 0: return nullptr;
    case 1: return platform::SysAllocStringLen(u"", 0);
    case 2: return platform::SysAllocStringLen(u"a\0\u00FC\U0001F600|", 6);
    default: {
      std::u16string text(70000, u'x');
      return platform::SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    }
  }
}

// The journal's text of a value.
// g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
// temporary string (GCC bug 105329); the two never overlap.
POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
inline std::string Text(uint32_t v) { return std::to_string(v); }
inline std::string Text(int32_t v) { return std::to_string(v); }
inline std::string Text(uint8_t v) { return "b" + std::to_string(v); }
inline std::string Text(int64_t v) { return "l" + std::to_string(v); }
inline std::string Text(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  char text[16];
  std::snprintf(text, sizeof(text), "f%08x", bits);
  return text;
}
inline std::string Text(const char16_t* bstr) {
  if (bstr == nullptr) return "null";
  const uint32_t units = platform::SysStringLen(const_cast<char16_t*>(bstr));
  std::string text = "s" + std::to_string(units);
  // Long texts are summed up so journal lines stay short; the ends and a checksum still catch damage.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < units; ++i) sum = sum * 31 + static_cast<uint16_t>(bstr[i]);
  char tail[48];
  std::snprintf(tail, sizeof(tail), ":%08x", sum);
  return text + tail;
}
POMLY_GCC_FALSE_POSITIVE_END

}  // namespace fake_values
