// MediaClock: the stopwatch that moves a media item's playback position on while it plays.
#pragma once

#include <mutex>

// Read and written by the renderer, the audio thread and the callers of Play, Pause and Seek: every field change
// happens under the clock's own small lock.
class MediaClock {
 public:
  MediaClock() = default;

  // Only when stopped: runs from now.
  void Start();
  // Only when running: stops, keeping the time since the start as the lap time.
  void Stop();
  // The seconds since the last start or advance while running, restarting the count from now; a stopped clock
  // starts now and answers 0. A lap that ended at a Stop is never counted a second time.
  double Advance();
  bool IsStopped() const;
  double LapTime() const;

 private:
  mutable std::mutex m_lock;
  double m_startTime = 0.0;
  double m_lapTime = 0.0;
  bool m_stopped = true;
};
