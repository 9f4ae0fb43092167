// The drawing calls: the record of a paint with erasing through the class background, the pixels they leave in a
// window's surface (fill, frame, centred text), memory contexts and bitmaps, and copies between contexts.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/message_queue.h"
#include "platform/surface.h"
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

// The picture last presented into a window.
struct Picture {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  // The box around the pixels that are not white; empty (right < left) when all are white.
  RECT Ink() const {
    RECT box{width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (At(x, y) == 0xFFFFFF) continue;
        box = RECT{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
      }
    }
    return box;
  }
};

Picture Presented(HWND hwnd) {
  Picture picture;
  SurfaceReader reader;
  EXPECT_TRUE(reader.Open(hwnd));
  EXPECT_TRUE(reader.ReadFrame(&picture.pixels, &picture.width, &picture.height, nullptr));
  return picture;
}

HWND PaintedWindow(const char* className, int width, int height) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = PaintingProc;
  windowClass.lpszClassName = className;
  windowClass.hbrBackground = GetStockObject(BLACK_BRUSH);
  RegisterClassEx(windowClass);
  HWND window = CreateWindowEx(0, className, "g", WS_VISIBLE, 0, 0, width, height, 0);
  UpdateWindow(window);
  return window;
}

TEST(Gdi, APaintLeavesTheWhiteFillAndTheCentredTextInTheWindowsSurface) {
  HWND window = PaintedWindow("GdiPixelClass", 400, 100);
  const Picture picture = Presented(window);
  ASSERT_EQ(picture.width, 400);
  ASSERT_EQ(picture.height, 100);
  EXPECT_EQ(picture.At(0, 0), 0xFFFFFFu) << "the black erase is painted over";
  EXPECT_EQ(picture.At(399, 99), 0xFFFFFFu);
  const RECT ink = picture.Ink();
  ASSERT_GE(ink.right, ink.left) << "no text drawn";
  // One line, centred both ways (within a pixel or two of rounding and the glyphs' own margins).
  EXPECT_NEAR((ink.left + ink.right) / 2, 200, 4);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 50, 4);
  EXPECT_GT(ink.right - ink.left, 250) << "fifty characters";
  EXPECT_LT(ink.bottom - ink.top, 20) << "a single line";
  EXPECT_EQ(picture.At((ink.left + ink.right) / 2, ink.top - 2), 0xFFFFFFu);
  DestroyWindow(window);
}

TEST(Gdi, MemoryContextsDrawIntoTheirBitmapAndCopyFromAndToWindows) {
  HWND window = PaintedWindow("GdiCopyClass", 200, 60);
  const Picture shown = Presented(window);
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  ASSERT_NE(memory, 0u);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 60);
  ASSERT_NE(bitmap, 0u);
  HBITMAP own = SelectObject(memory, bitmap);
  ASSERT_NE(own, 0u);

  // A copy of the window into the bitmap is the window's picture, pixel for pixel.
  ASSERT_TRUE(BitBlt(memory, 0, 0, 200, 60, screen, 0, 0, SRCCOPY));
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  ASSERT_TRUE(GetBitmapPixels(bitmap, &pixels, &width, &height));
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 60);
  EXPECT_EQ(pixels, shown.pixels);

  // Drawing into the memory context touches the bitmap only; copying it back shows on the window.
  RECT square{10, 10, 30, 30};
  EXPECT_EQ(FillRect(memory, &square, GetStockObject(GRAY_BRUSH)), 1);
  RECT outline{40, 10, 60, 30};
  EXPECT_EQ(FrameRect(memory, &outline, GetStockObject(BLACK_BRUSH)), 1);
  ASSERT_TRUE(GetBitmapPixels(bitmap, &pixels, &width, &height));
  EXPECT_EQ(pixels[20 * 200 + 20] & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(pixels[20 * 200 + 40] & 0xFFFFFF, 0u);
  EXPECT_EQ(pixels[20 * 200 + 50] & 0xFFFFFF, 0xFFFFFFu) << "a frame leaves its inside alone";
  EXPECT_EQ(Presented(window).At(20, 20), 0xFFFFFFu);
  ASSERT_TRUE(BitBlt(screen, 100, 0, 100, 60, memory, 0, 0, SRCCOPY));
  ReleaseDC(window, screen);
  EXPECT_EQ(Presented(window).At(120, 20), 0x808080u);

  // A selected bitmap is not deleted nor selected into a second context; a context goes with its own bitmap.
  HDC second = CreateCompatibleDC(0);
  EXPECT_EQ(SelectObject(second, bitmap), 0u);
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(own));
  EXPECT_EQ(SelectObject(memory, own), bitmap);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(GetBitmapSize(bitmap, nullptr, nullptr));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_FALSE(GetBitmapSize(own, nullptr, nullptr));
  EXPECT_TRUE(DeleteDC(second));
  EXPECT_EQ(FillRect(memory, &square, GetStockObject(GRAY_BRUSH)), 0);
  DestroyWindow(window);
}

TEST(Gdi, ContextsAreTiedToLiveWindows) {
  EXPECT_EQ(GetDC(0xFFFFFB00u), 0u);
  EXPECT_EQ(FillRect(0, nullptr, GetStockObject(WHITE_BRUSH)), 0);
  RECT rect{0, 0, 1, 1};
  EXPECT_EQ(DrawText(12345, "x", &rect, 0), 0);
  EXPECT_EQ(GetStockObject(6), kNoBrush);
  // Bitmaps of no size or beyond the bound, copies of other kinds and from nothing are refused.
  HDC memory = CreateCompatibleDC(0);
  EXPECT_EQ(CreateCompatibleBitmap(memory, 0, 10), 0u);
  EXPECT_EQ(CreateCompatibleBitmap(memory, 10, 5000), 0u);
  EXPECT_EQ(CreateCompatibleBitmap(12345, 10, 10), 0u);
  EXPECT_FALSE(BitBlt(memory, 0, 0, 1, 1, memory, 0, 0, 0x00EE0086));
  EXPECT_FALSE(BitBlt(memory, 0, 0, 1, 1, 12345, 0, 0, SRCCOPY));
  // Copies that reach past either picture copy only what overlaps.
  EXPECT_TRUE(BitBlt(memory, -5, -5, 100, 100, memory, 3, 3, SRCCOPY));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_FALSE(DeleteDC(memory));
}

// Rectangles a host hands over may lie anywhere in the coordinate range: every call clips them to the picture
// and draws what overlaps, and none wraps around. The copy's source is a 4 x 4 grey picture, the target a white
// 8 x 8 one; each case says which target pixel must be grey afterwards (or none).
TEST(Gdi, RectanglesAtTheEndsOfTheRangeAreClippedNotWrapped) {
  struct Copy {
    int x, y, width, height, sx, sy;
    int greyX, greyY;  // -1: nothing copied
  };
  const Copy copies[] = {
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 0, -1, -1},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, -1, -1},
      {INT_MIN + 1, 0, INT_MAX, 4, INT_MAX, 0, -1, -1},
      {0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN, -1, -1},
      {-1, -1, INT_MAX, INT_MAX, 0, 0, 0, 0},
      {2, 2, INT_MAX, INT_MAX, 0, 0, 5, 5},
      {INT_MIN, 0, INT_MAX, 4, INT_MIN + 1, 0, -1, -1},
      {0, 0, 4, 4, INT_MAX, INT_MAX, -1, -1},
  };
  HDC source = CreateCompatibleDC(0);
  HBITMAP grey = CreateCompatibleBitmap(source, 4, 4);
  HBITMAP sourceOwn = SelectObject(source, grey);
  RECT whole{0, 0, 4, 4};
  ASSERT_EQ(FillRect(source, &whole, GetStockObject(GRAY_BRUSH)), 1);
  HDC target = CreateCompatibleDC(0);
  HBITMAP canvas = CreateCompatibleBitmap(target, 8, 8);
  HBITMAP targetOwn = SelectObject(target, canvas);
  const RECT all{0, 0, 8, 8};
  for (const Copy& copy : copies) {
    SCOPED_TRACE(testing::Message() << copy.x << "," << copy.y << " " << copy.width << "x" << copy.height << " from "
                                    << copy.sx << "," << copy.sy);
    ASSERT_EQ(FillRect(target, &all, GetStockObject(WHITE_BRUSH)), 1);
    EXPECT_TRUE(BitBlt(target, copy.x, copy.y, copy.width, copy.height, source, copy.sx, copy.sy, SRCCOPY));
    std::vector<uint32_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    ASSERT_TRUE(GetBitmapPixels(canvas, &pixels, &width, &height));
    int greys = 0;
    for (uint32_t pixel : pixels) greys += (pixel & 0xFFFFFF) == 0x808080u ? 1 : 0;
    if (copy.greyX < 0) {
      EXPECT_EQ(greys, 0);
    } else {
      EXPECT_EQ(pixels[static_cast<size_t>(copy.greyY) * 8 + copy.greyX] & 0xFFFFFF, 0x808080u);
    }
  }

  // Fills, frames and text over the same ends draw into the picture or leave it, and never fail.
  const RECT rects[] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                        {INT_MIN, 0, INT_MIN + 1, 8},         {INT_MAX - 1, 0, INT_MAX, 8},
                        {-4, INT_MIN, 4, INT_MAX}};
  for (const RECT& rect : rects) {
    SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << " - " << rect.right << "," << rect.bottom);
    RECT area = rect;
    EXPECT_EQ(FillRect(target, &area, GetStockObject(BLACK_BRUSH)), 1);
    EXPECT_EQ(FrameRect(target, &area, GetStockObject(GRAY_BRUSH)), 1);
    EXPECT_GT(DrawText(target, "Pomly", &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 0);
    EXPECT_GT(DrawText(target, "Pomly", &area, 0), 0);
  }
  SelectObject(target, targetOwn);
  DeleteObject(canvas);
  DeleteDC(target);
  SelectObject(source, sourceOwn);
  DeleteObject(grey);
  DeleteDC(source);
}

// A window's record of a copy names the rectangle it reached, clipped at the ends of the range.
TEST(Gdi, AWindowsRecordOfAnExtremeCopyStaysInRange) {
  WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = DefWindowProc;
  windowClass.lpszClassName = "GdiExtremeCopyClass";
  RegisterClassEx(windowClass);
  HWND window = CreateWindowEx(0, "GdiExtremeCopyClass", "copy", WS_VISIBLE, 0, 0, 16, 16, 0);
  ASSERT_NE(window, 0u);
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  ASSERT_TRUE(BitBlt(screen, INT_MAX - 2, INT_MIN + 2, INT_MAX, INT_MAX, memory, 0, 0, SRCCOPY));
  ReleaseDC(window, screen);
  const std::vector<GdiRecord> records = GdiRecordsOf(window);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().rect.left, INT_MAX - 2);
  EXPECT_EQ(records.back().rect.right, INT_MAX);
  EXPECT_EQ(records.back().rect.top, INT_MIN + 2);
  EXPECT_EQ(records.back().rect.bottom, 1) << "no end was passed";
  DeleteDC(memory);
  DestroyWindow(window);
}

}  // namespace
