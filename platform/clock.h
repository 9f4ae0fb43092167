// Clocks: the wrapping millisecond tick, monotonic seconds, local time and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds from a monotonic source, wrapping at 2^32 (about 49.7 days). Compare ticks only by difference.
uint32_t TickCount();

// Monotonic seconds with sub-millisecond resolution, from an arbitrary origin.
double MonotonicSeconds();

// Milliseconds of a monotonic clock that never wraps in practice.
uint64_t MonotonicMilliseconds();

struct LocalTime {
  int year;    // full year
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
  int second;  // 0..60
  int millisecond;
};

LocalTime Now();      // local wall-clock time
LocalTime NowUtc();   // the same in UTC

// Seconds since 1970-01-01 UTC.
int64_t UnixSeconds();

void SleepMs(uint32_t milliseconds);

}  // namespace platform
