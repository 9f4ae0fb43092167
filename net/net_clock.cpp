// The system tick and real sleeps for the network clients' threads.
#include "net/net_clock.h"

#include <algorithm>

#include "platform/clock.h"

namespace {

// How long a sleep runs before it asks its stop condition again.
constexpr uint32_t kSleepSliceMs = 10;

class SystemClock final : public JEX_INetClock {
 public:
  uint32_t Tick() override { return platform::TickCount(); }

  void Sleep(uint32_t milliseconds, const std::function<bool()>& stop) override {
    const uint64_t end = platform::MonotonicMilliseconds() + milliseconds;
    for (;;) {
      if (stop && stop()) return;
      const uint64_t now = platform::MonotonicMilliseconds();
      if (now >= end) return;
      platform::SleepMs(static_cast<uint32_t>(std::min<uint64_t>(end - now, kSleepSliceMs)));
    }
  }
};

}  // namespace

JEX_INetClock& SystemNetClock() {
  static SystemClock clock;
  return clock;
}
