// The clock and the window calls the engine makes, behind small interfaces so that tests can stand in for them.
#pragma once

#include <chrono>
#include <cstdint>

class JEX_IEngineClock {
 public:
  virtual ~JEX_IEngineClock() = default;
  // Monotonic seconds, for frame times.
  virtual double SecondsNow() = 0;
  // The never-wrapping millisecond clock that playables' load ticks are taken from.
  virtual uint64_t Milliseconds() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // The steady time the frame loop shares the drawing among the clients' connections by: the frame's budget, what
  // each connection has had and how long a slow one waits. The windows' own drawing budget is on the steady clock
  // itself, which the renderer checks its deadline against.
  virtual std::chrono::steady_clock::time_point DrawTime() = 0;
};

// The window calls of the engine: posts to client windows and the child windows it draws into.
class JEX_IWindowSystem {
 public:
  virtual ~JEX_IWindowSystem() = default;
  // False when the window does not exist (any more).
  virtual bool PostMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) = 0;
  virtual bool DestroyWindow(uint32_t window) = 0;
  virtual bool SetWindowPos(uint32_t window, int32_t x, int32_t y, uint32_t width, uint32_t height) = 0;
};

// The platform's clock and windows; process-wide objects that live for the whole process.
JEX_IEngineClock& PlatformEngineClock();
JEX_IWindowSystem& PlatformWindowSystem();
