// The wrapping tick, the monotonic clocks, wall-clock time and sleeping.
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, TickIsTheLowHalfOfTheMonotonicMilliseconds) {
  // The order of the three readings matters, because the middle one must fall between the ticks.
  // With before at 0xFFFFFFFE, a low half of 1 and after at 3, the unsigned differences are 3 and
  // 5, so the check holds across the wrap.
  uint32_t before = platform::TickCount();
  uint64_t millis = platform::MonotonicMilliseconds();
  uint32_t after = platform::TickCount();
  // Both readings come from one clock, so the 64-bit one lies between the two ticks modulo 2^32.
  EXPECT_LE(static_cast<uint32_t>(static_cast<uint32_t>(millis) - before), static_cast<uint32_t>(after - before));
}

TEST(Clock, ElapsedTicksAreRightAcrossTheWrap) {
  uint32_t start = 0xFFFFFFF0u;
  uint32_t later = start + 0x20u;  // has wrapped to 0x10
  EXPECT_LT(later, start);
  EXPECT_EQ(static_cast<uint32_t>(later - start), 0x20u);
}

TEST(Clock, SleepLastsAtLeastItsTimeOnEveryMonotonicClock) {
  uint64_t startMs = platform::MonotonicMilliseconds();
  double startS = platform::MonotonicSeconds();
  uint32_t startTick = platform::TickCount();
  platform::SleepMs(30);
  EXPECT_GE(platform::MonotonicMilliseconds() - startMs, 30u);
  // The bound is a millisecond under the sleep, which leaves room for rounding in the
  // floating-point seconds.
  EXPECT_GE(platform::MonotonicSeconds() - startS, 0.029);
  EXPECT_GE(static_cast<uint32_t>(platform::TickCount() - startTick), 30u);
  platform::SleepMs(0);
}

// Days from 1970-01-01 to a Gregorian date. January and February count as the end of the previous
// year, so a leap day comes last and needs no special case. For 1970-01-01, y becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: -1 gives -400 / 400, era
  // -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

TEST(Clock, UtcTimeMatchesUnixSecondsAndFieldsAreInRange) {
  int64_t before = platform::UnixSeconds();
  platform::LocalTime utc = platform::NowUtc();
  int64_t after = platform::UnixSeconds();
  int64_t seconds = DaysFromCivil(utc.year, utc.month, utc.day) * 86400 + utc.hour * 3600 + utc.minute * 60 +
                    utc.second;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);

  for (const platform::LocalTime& t : {utc, platform::Now()}) {
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
    // 60 is allowed for a leap second.
    EXPECT_TRUE(t.second >= 0 && t.second <= 60);
    EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  }
}

}  // namespace
