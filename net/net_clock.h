// The tick and the sleeps of the network clients' threads, injectable so that tests can step time.
#pragma once

#include <cstdint>
#include <functional>

// Sleeps wake early once the caller's stop condition holds, so that a shut-down never waits out a delay.
class JEX_INetClock {
 public:
  virtual ~JEX_INetClock() = default;
  // Milliseconds, wrapping at 2^32; compare only by difference.
  virtual uint32_t Tick() = 0;
  // Sleeps up to milliseconds; returns early once stop() answers true (asked at least every few milliseconds).
  virtual void Sleep(uint32_t milliseconds, const std::function<bool()>& stop) = 0;
};

// The system tick and real sleeps.
JEX_INetClock& SystemNetClock();
