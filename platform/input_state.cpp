// Pointer facts the desktop keeps for a process: which mouse buttons are down, and the cursor's show count.
#include "platform/input_state.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<uint32_t> g_buttonsDown{0};
std::atomic<int> g_cursorCount{0};
std::atomic<CursorObserver> g_cursorObserver{nullptr};

uint32_t BitOf(int virtualKey) {
  switch (virtualKey) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON: return 1u << virtualKey;
    default: return 0;
  }
}

}  // namespace

int16_t GetAsyncKeyState(int virtualKey) {
  uint32_t bit = BitOf(virtualKey);
  return (bit != 0 && (g_buttonsDown.load() & bit) != 0) ? static_cast<int16_t>(0x8000) : 0;
}

void SetButtonState(int virtualKey, bool down) {
  uint32_t bit = BitOf(virtualKey);
  if (down) {
    g_buttonsDown.fetch_or(bit);
  } else {
    g_buttonsDown.fetch_and(~bit);
  }
}

int ShowCursor(bool show) {
  const int count = show ? ++g_cursorCount : --g_cursorCount;
  // Only the steps across 0 change what is seen.
  const bool crossed = show ? count == 0 : count == -1;
  CursorObserver observer = g_cursorObserver.load();
  if (crossed && observer != nullptr) observer(show);
  return count;
}

bool CursorShown() { return g_cursorCount.load() >= 0; }

void SetCursorObserver(CursorObserver observer) { g_cursorObserver.store(observer); }

}  // namespace platform
