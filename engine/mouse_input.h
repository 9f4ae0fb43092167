// Mouse input of the child render windows: the window procedure and the process-wide post target.
#pragma once

#include <cstdint>

#include "platform/messages.h"

// The client window the last lookup of the child window procedure found (the window it posted to or handed the
// pointer event of). Main thread only; the handlers carry their window with the event.
uint32_t MousePostTarget();
void SetMousePostTarget(uint32_t clientWindow);
// Forgets the mouse-move filter's reference position (back to (0, 0)).
void ResetMouseMoveReference();

// The window procedure of every child render window.
platform::LRESULT RenderChildWindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                        platform::LPARAM lParam);
