// The engine's window calls on the platform's windows and message queues.
#include "engine/engine_platform.h"

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

class PlatformWindows final : public JEX_IWindowSystem {
 public:
  bool PostMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t lParam) override {
    // Mouse positions travel as two signed 16-bit halves in the 32 bits of lParam.
    return platform::PostMessage(window, message, wParam, static_cast<platform::LPARAM>(static_cast<int32_t>(lParam)));
  }
  bool DestroyWindow(uint32_t window) override { return platform::DestroyWindow(window); }
  bool SetWindowPos(uint32_t window, int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    return platform::SetWindowPos(window, 0, x, y, static_cast<int>(width), static_cast<int>(height), 0);
  }
};

}  // namespace

JEX_IWindowSystem& PlatformWindowSystem() {
  static PlatformWindows windows;
  return windows;
}
