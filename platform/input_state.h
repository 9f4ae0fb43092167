// Pointer facts the desktop keeps for a process: which mouse buttons are down, and the cursor's show count.
#pragma once

#include <cstdint>

namespace platform {

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;

// The high bit (0x8000) is set while the button is down, as the display last reported it; 0 for other keys.
int16_t GetAsyncKeyState(int virtualKey);
// The display reports a button going down or up.
void SetButtonState(int virtualKey, bool down);

// Raises (show) or lowers (hide) the cursor's show count and answers the new count; the cursor shows while the
// count is 0 or more. The count starts at 0.
int ShowCursor(bool show);
// Whether the count lets the cursor show.
bool CursorShown();
// The display that draws the cursor is told each time it comes to show or hide (null: nobody is told).
using CursorObserver = void (*)(bool shown);
void SetCursorObserver(CursorObserver observer);

}  // namespace platform
