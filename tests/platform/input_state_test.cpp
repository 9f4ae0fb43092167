// Button state as the display reports it, and the cursor's show count.
#include "platform/input_state.h"

#include <gtest/gtest.h>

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

TEST(InputState, TheCursorCountsShowsAndHides) {
  EXPECT_EQ(ShowCursor(false), -1);
  EXPECT_EQ(ShowCursor(false), -2);
  EXPECT_EQ(ShowCursor(true), -1);
  EXPECT_EQ(ShowCursor(true), 0);
}

}  // namespace
