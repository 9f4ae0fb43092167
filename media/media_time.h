// Conversions between the engine's float seconds and the decoders' int32 milliseconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Seconds to whole milliseconds, truncated toward 0 and held to the int32 range; a value that is not a number
// counts as unset (-1 s).
inline int32_t SecondsToMediaMs(double seconds) {
  if (std::isnan(seconds)) return -1000;
  double ms = std::trunc(seconds * 1000.0);
  if (ms <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(ms);
}
