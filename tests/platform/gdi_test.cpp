// The drawing record: painting with erasing through the class background, rectangles and centred text.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

const char kMessage[] = "Pomly engine is not found. Please reinstall Pomly.";

// Paints the way a plug-in window does while it has no engine.
LRESULT PaintingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC hdc = BeginPaint(hwnd, &paint);
  RECT client;
  GetClientRect(hwnd, &client);
  FrameRect(hdc, &client, GetStockObject(WHITE_BRUSH));
  FillRect(hdc, &client, GetStockObject(WHITE_BRUSH));
  DrawText(hdc, kMessage, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(hwnd, &paint);
  return 0;
}

TEST(Gdi, APaintErasesWithTheClassBackgroundThenRecordsTheCallsInOrder) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = PaintingProc;
  windowClass.lpszClassName = "GdiTestClass";
  windowClass.hbrBackground = GetStockObject(BLACK_BRUSH);
  ASSERT_NE(RegisterClassEx(windowClass), 0);
  HWND window = CreateWindowEx(0, "GdiTestClass", "g", WS_VISIBLE, 0, 0, 300, 200, 0);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_EQ(msg.message, WM_PAINT);
  DispatchMessage(&msg);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));

  std::vector<GdiRecord> records = GdiRecordsOf(window);
  ASSERT_EQ(records.size(), 6u);
  const RECT client{0, 0, 300, 200};
  EXPECT_EQ(records[0].call, GdiCall::BeginPaint);
  EXPECT_EQ(records[0].rect, client);
  EXPECT_EQ(records[1].call, GdiCall::FillRect);  // the erase, inside BeginPaint
  EXPECT_EQ(records[1].brush, GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(records[2].call, GdiCall::FrameRect);
  EXPECT_EQ(records[3].call, GdiCall::FillRect);
  EXPECT_EQ(records[3].brush, GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(records[4].call, GdiCall::DrawText);
  EXPECT_EQ(records[4].text, kMessage);
  EXPECT_EQ(records[4].format, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EXPECT_EQ(records[4].rect, client);
  EXPECT_EQ(records[5].call, GdiCall::EndPaint);

  // Without erasing asked, BeginPaint sends no erase; the record is bounded however often a window paints.
  ClearGdiRecords(window);
  for (int i = 0; i < 200; ++i) {
    InvalidateRect(window, nullptr, false);
    UpdateWindow(window);
  }
  records = GdiRecordsOf(window);
  EXPECT_EQ(records.size(), kGdiRecordLimit);
  EXPECT_EQ(records.back().call, GdiCall::EndPaint);
  for (const GdiRecord& record : records) EXPECT_NE(record.brush, GetStockObject(BLACK_BRUSH));
  DestroyWindow(window);
  EXPECT_TRUE(GdiRecordsOf(window).empty());
}

TEST(Gdi, ContextsAreTiedToLiveWindows) {
  EXPECT_EQ(GetDC(0xFFFFFB00u), 0u);
  EXPECT_EQ(FillRect(0, nullptr, GetStockObject(WHITE_BRUSH)), 0);
  RECT rect{0, 0, 1, 1};
  EXPECT_EQ(DrawText(12345, "x", &rect, 0), 0);
  EXPECT_EQ(GetStockObject(6), kNoBrush);
}

}  // namespace
