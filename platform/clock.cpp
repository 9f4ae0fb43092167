// Clocks from CLOCK_MONOTONIC and CLOCK_REALTIME, and sleeping that survives signals.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

// Intervals and dates come from separate clocks: Monotonic feeds the tick, milliseconds and
// seconds, while the realtime clock behind the dates and Unix time can jump when the system time
// is set. Now and NowUtc share WallClock, which picks the conversion and lets FromTm build the
// result. No state is kept between calls.
timespec Monotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

LocalTime FromTm(const tm& parts, long nanoseconds) {
  LocalTime out{};
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.millisecond = static_cast<int>(nanoseconds / 1000000);
  return out;
}

LocalTime WallClock(bool utc) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  return FromTm(parts, now.tv_nsec);
}

}  // namespace

uint64_t MonotonicMilliseconds() {
  timespec now = Monotonic();
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The low 32 bits of the non-wrapping clock, so both always agree modulo 2^32.
uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMilliseconds()); }

double MonotonicSeconds() {
  timespec now = Monotonic();
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

LocalTime Now() { return WallClock(false); }

LocalTime NowUtc() { return WallClock(true); }

int64_t UnixSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

void SleepMs(uint32_t milliseconds) {
  timespec wanted{};
  wanted.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  // nanosleep rejects a nanosecond part of a full second or more, hence the split: 2500 ms becomes
  // 2 s and 500000000 ns.
  wanted.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  // Receives the unslept time after a signal, so the retry does not start the whole wait again.
  timespec remaining{};
  while (nanosleep(&wanted, &remaining) != 0 && errno == EINTR) wanted = remaining;
}

}  // namespace platform
