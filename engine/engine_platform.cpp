// The engine's clock on the platform's monotonic clocks.
#include "engine/engine_platform.h"

#include "platform/clock.h"

namespace {

class PlatformClock final : public JEX_IEngineClock {
 public:
  double SecondsNow() override { return platform::MonotonicSeconds(); }
  uint64_t Milliseconds() override { return platform::MonotonicMilliseconds(); }
  void SleepMs(uint32_t milliseconds) override { platform::SleepMs(milliseconds); }
  std::chrono::steady_clock::time_point DrawTime() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

JEX_IEngineClock& PlatformEngineClock() {
  // Never destroyed: an engine thread still running while the process exits keeps reading it.
  static PlatformClock* clock = new PlatformClock();
  return *clock;
}
