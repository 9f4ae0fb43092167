// MediaClock: start, stop and advance against the process clock.
#include "media/media_clock.h"

#include "core/numbers.h"

void MediaClock::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  // A second Start while running must leave m_startTime alone, or the seconds since the last
  // Advance would be lost.
  if (!m_stopped) return;
  m_stopped = false;
  m_startTime = SecondsNow();
}

void MediaClock::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_stopped) return;
  m_stopped = true;
  m_lapTime = SecondsNow() - m_startTime;
}

double MediaClock::Advance() {
  std::lock_guard<std::mutex> hold(m_lock);
  double now = SecondsNow();
  if (m_stopped) {
    m_stopped = false;
    m_startTime = now;
    return 0.0;
  }
  // Started at 10.0, a call at 10.5 answers 0.5 and moves the start to 10.5, so one at 10.75
  // answers 0.25.
  double lap = now - m_startTime;
  m_lapTime = lap;
  m_startTime = now;
  return lap;
}

bool MediaClock::IsStopped() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stopped;
}

double MediaClock::LapTime() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lapTime;
}
