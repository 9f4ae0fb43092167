// A peer that announces many children of its process in one of our windows: each announcement is answered with
// one parent-origin notice to the child announced, and the children refused once the window is full cost one
// log line for the burst.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/pointer_routing.h"
#include "platform/window.h"

namespace {

using namespace platform;

// Handles no block of this process holds: windows of another process.
constexpr HWND kFirstForeign = 0xFFFFF000u;

std::vector<std::string> g_lines;
void Keep(const std::string& line) { g_lines.push_back(line); }

TEST(ForeignNotices, EachAnnouncementIsAnsweredOnceAndRefusalsLogOncePerBurst) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = DefWindowProc;
  windowClass.lpszClassName = "ForeignNoticesTestClass";
  RegisterClassEx(windowClass);
  const HWND parent = CreateWindowEx(0, "ForeignNoticesTestClass", "parent", 0, 0, 0, 200, 200, 0);
  ASSERT_NE(parent, 0u);
  std::vector<MSG> told;
  const size_t announced = kMaxForeignChildren + 20;
  for (HWND child = kFirstForeign; child < kFirstForeign + announced; ++child) {
    ASSERT_TRUE(SetWindowRoute(child, [&told](const MSG& msg) {
      told.push_back(msg);
      return true;
    }));
  }
  SetPlatformLogSink(&Keep);
  for (HWND child = kFirstForeign; child < kFirstForeign + announced; ++child) {
    PostMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0), static_cast<LPARAM>(child));
  }
  // The children kept each heard once where their parent is; the refused ones heard nothing.
  ASSERT_EQ(told.size(), kMaxForeignChildren);
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].hwnd, kFirstForeign + i);
    EXPECT_EQ(told[i].message, kParentOriginMessage);
    EXPECT_EQ(told[i].wParam, parent);
  }
  EXPECT_EQ(g_lines.size(), 1u);
  // A child going makes room; the burst's end is told with its count, and the next refusal starts a new one.
  PostMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, 0), static_cast<LPARAM>(kFirstForeign));
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_NE(g_lines[1].find("refused 20"), std::string::npos) << g_lines[1];
  told.clear();
  PostMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0), static_cast<LPARAM>(kFirstForeign + 16));
  PostMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, 0), static_cast<LPARAM>(kFirstForeign + 17));
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(g_lines.size(), 3u);
  SetPlatformLogSink(nullptr);
  for (HWND child = kFirstForeign; child < kFirstForeign + announced; ++child) RemoveWindowRoute(child);
  DestroyWindow(parent);
}

}  // namespace
