// FrameRelay: polls the engine's drawing window for new frames and presents them into the plug-in's window.
#include "plugins/npapi/frame_relay.h"

#include <chrono>
#include <vector>

#include "platform/surface.h"

namespace npapi {

namespace {

// About a display's refresh: the engine draws at most this often per window, so no frame waits longer.
constexpr auto kPollInterval = std::chrono::milliseconds(15);

}  // namespace

void FrameRelay::Start(platform::HWND source, platform::HWND target) {
  Stop();
  if (source == 0 || target == 0) return;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stop = false;
  }
  m_thread.Start("npPomly frames", [this, source, target] { Run(source, target); });
}

void FrameRelay::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.Join();
}

void FrameRelay::Run(platform::HWND source, platform::HWND target) {
  platform::SurfaceReader reader;
  bool open = false;
  uint64_t shown = 0;
  std::vector<uint32_t> pixels;
  std::unique_lock<std::mutex> hold(m_mutex);
  while (!m_wake.wait_for(hold, kPollInterval, [this] { return m_stop; })) {
    hold.unlock();
    // The surface appears with the engine's first frame.
    if (!open) open = reader.Open(source);
    int32_t width = 0;
    int32_t height = 0;
    uint64_t frame = 0;
    if (open && reader.ReadFrame(&pixels, &width, &height, &frame) && frame != shown) {
      shown = frame;
      platform::PresentWindowSurface(target, pixels.data(), width, height,
                                     static_cast<size_t>(width) * sizeof(uint32_t));
    }
    hold.lock();
  }
}

}  // namespace npapi
