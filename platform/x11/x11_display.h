// The X11 display path: windows bound to native X11 windows show what is presented and receive X11 input.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

namespace platform::x11 {

// A native X11 window id.
using NativeWindow = unsigned long;

// Opens the display (DISPLAY when name is empty) and starts the thread that turns its events into messages.
// True when a display is open afterwards; a second call keeps the first display.
bool OpenDisplay(const std::string& name = "");
// Unbinds every window and closes the display.
void CloseDisplay();
bool DisplayOpen();
// Whether frames go through MIT-SHM (false: plain XPutImage).
bool UsesSharedMemory();

// Binds a window of this process to a native X11 window, opening the display from DISPLAY when none is open:
// every frame presented to the window's surface is also put into the X11 window, with the newest frames of the
// window's visible descendants over it where they lie, each clipped to its parent (descendants of this process
// and the children other processes made in them, such as the engine's drawing window; their new frames are
// looked for about every 16 ms). The X11 window's buttons,
// motion, wheel, keys, size changes and exposures become the window's messages (WM_LBUTTONDOWN … WM_MOUSEWHEEL,
// WM_CHAR, WM_SIZE, WM_PAINT). The pointer's messages go on from there to the window under the pointer (which may
// be a child another process made inside the window); the wheel and the keys stay with the bound window, which has
// the keyboard focus. A window without parent takes the native window's place on the screen as its own. While
// ShowCursor's count hides the cursor, the pointer is not drawn over bound windows. False when no display can be
// opened or either window is unknown.
bool BindWindow(HWND hwnd, NativeWindow native);
void UnbindWindow(HWND hwnd);
NativeWindow BoundWindow(HWND hwnd);

// Makes a top-level X11 window of the window's size at (x, y), titled, shown and bound to the window (the demo
// viewer's own window); closing it from the desktop posts WM_CLOSE. 0 on failure.
NativeWindow CreateNativeWindow(HWND hwnd, int x, int y, const std::string& title);

}  // namespace platform::x11
