// Pointer routing: which window a pointer message goes to, and the notices windows of two processes exchange
// when one process's window lies inside another's.
#pragma once

#include <cstddef>

#include "platform/messages.h"

namespace platform {

// Notices between processes, below WM_USER so that no window procedure takes them for its own messages. The
// first three go to a parent from a child of another process (wParam the child), the last to such a child.
constexpr UINT kChildPlacedMessage = 0x03E0;   // lParam: the child's x, y in the parent's client area
constexpr UINT kChildSizedMessage = 0x03E1;    // lParam: the child's width, height
constexpr UINT kChildShownMessage = 0x03E2;    // lParam: 1 shown, 0 hidden
constexpr UINT kParentOriginMessage = 0x03E3;  // wParam the parent, lParam its client origin on the screen

// A window keeps at most this many children of other processes; further ones are not reached by the pointer.
constexpr size_t kMaxForeignChildren = 16;

// WM_MOUSEMOVE and the button messages: the messages that go to the window under the pointer.
constexpr bool IsPointerMessage(UINT message) { return message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK; }

// What a process may post to a window another process made inside one of its windows: the pointer's messages
// and its parent's screen origin.
constexpr bool IsInputFromParentProcess(UINT message) {
  return IsPointerMessage(message) || message == kParentOriginMessage;
}

}  // namespace platform
