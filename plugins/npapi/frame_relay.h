// FrameRelay: the engine's frames into the plug-in's own window, which the display binding shows in the
// browser's X window. The engine draws in its own process into a child window of the plug-in's window, so its
// frames are fetched from the surface it shares and presented here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/messages.h"
#include "platform/thread.h"

namespace npapi {

class FrameRelay {
 public:
  FrameRelay() = default;
  ~FrameRelay() { Stop(); }
  FrameRelay(const FrameRelay&) = delete;
  FrameRelay& operator=(const FrameRelay&) = delete;

  // Presents every new frame of source into target from now on (a relay already running takes the new source).
  void Start(platform::HWND source, platform::HWND target);
  // Returns once no frame is being presented any more; target may be destroyed afterwards.
  void Stop();

 private:
  void Run(platform::HWND source, platform::HWND target);

  platform::Thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
};

}  // namespace npapi
