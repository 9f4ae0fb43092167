// Button state as the display reports it, and the cursor's show count.
#include "platform/input_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

TEST(InputState, ButtonsReadDownOnlyWhileReportedDown) {
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON), 0);
  SetButtonState(VK_RBUTTON, true);
  EXPECT_NE(GetAsyncKeyState(VK_RBUTTON) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
  SetButtonState(VK_RBUTTON, false);
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON), 0);
  SetButtonState(0x41, true);  // not a mouse button: nothing is kept
  EXPECT_EQ(GetAsyncKeyState(0x41), 0);
}

// The left button's state as each message's procedure saw it.
std::vector<bool> g_leftDownSeen;

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) {
    g_leftDownSeen.push_back((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST(InputState, DispatchedButtonMessagesSetTheButtonState) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = ButtonProc;
  windowClass.lpszClassName = "InputStateButtons";
  RegisterClassEx(windowClass);
  const HWND hwnd = CreateWindowEx(0, "InputStateButtons", "", WS_VISIBLE, 0, 0, 10, 10, 0);
  ASSERT_NE(hwnd, 0u);
  g_leftDownSeen.clear();
  // Down, a move while held, up (already up for its own procedure), a move, and a double click (down again).
  for (UINT message : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_MOUSEMOVE, WM_LBUTTONDBLCLK}) {
    ASSERT_TRUE(PostMessage(hwnd, message, 0, 0));
  }
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(g_leftDownSeen, (std::vector<bool>{true, true, false, false, true}));
  ASSERT_TRUE(PostMessage(hwnd, WM_LBUTTONUP, 0, 0));
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
  DestroyWindow(hwnd);
}

TEST(InputState, TheCursorCountsShowsAndHides) {
  EXPECT_EQ(ShowCursor(false), -1);
  EXPECT_EQ(ShowCursor(false), -2);
  EXPECT_EQ(ShowCursor(true), -1);
  EXPECT_EQ(ShowCursor(true), 0);
}

}  // namespace
