// The few drawing calls windows make (paint begin and end, filled and framed rectangles, centred text, stock
// brushes, memory contexts and bitmaps, copies between contexts). They draw pixels: a window's context into the
// window's surface (presented when painting ends or the context is released), a memory context into the bitmap
// selected into it. What is drawn into windows is also kept as a record per window that tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// A drawing context of one window or of memory; 0 is none.
using HDC = uint64_t;
// A bitmap made for memory contexts; 0 is none.
using HBITMAP = uint32_t;
// A brush: a stock brush (GetStockObject), or a system colour number + 1 as window classes name their background.
using HBRUSH = int32_t;
constexpr HBRUSH kNoBrush = -1;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int COLOR_WINDOW = 5;  // as a class background: COLOR_WINDOW + 1
constexpr int kStockBrushBase = 0x1000;

// The stock brush of that number (WHITE_BRUSH … NULL_BRUSH); kNoBrush for other numbers.
HBRUSH GetStockObject(int stockBrush);

// DrawText format bits.
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;

struct PAINTSTRUCT {
  HDC hdc = 0;
  bool fErase = false;  // the background still needs erasing (WM_ERASEBKGND answered 0)
  RECT rcPaint;
};

// Starts painting: sends WM_ERASEBKGND when the update asked for erasing, marks the window painted and answers
// the context; 0 for an unknown window.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A context for drawing outside WM_PAINT; 0 for an unknown window.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

// The colour a brush paints (0xAARRGGBB); false for the null brush and for values that are no brush. The system
// colour brushes paint as the default desktop scheme does.
bool BrushColour(HBRUSH brush, uint32_t* colour);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
// Draws the text (UTF-8, black, on what is there) in DejaVu Sans as one line; DT_CENTER and DT_VCENTER centre
// it. Answers the height of the line, or 0 for a bad context.
int DrawText(HDC hdc, const std::string& text, RECT* rect, UINT format);

// Memory contexts: made with a 1 x 1 bitmap of their own selected, drawing into whatever bitmap is selected.
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);
// A black bitmap of the size (each side 1 … 4096); 0 for other sizes or a bad context.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// A bitmap holding a copy of the pixels (0xAARRGGBB, top row first, width apart); 0 for a size out of bounds.
HBITMAP CreateBitmap(int width, int height, const uint32_t* pixels);
// Selects the bitmap into a memory context; answers the one selected before, 0 on failure (a bitmap is selected
// into one context at a time).
HBITMAP SelectObject(HDC hdc, HBITMAP bitmap);
// Deletes a bitmap that no context holds selected.
bool DeleteObject(HBITMAP bitmap);
// The size of a bitmap; false for an unknown one.
bool GetBitmapSize(HBITMAP bitmap, int32_t* width, int32_t* height);
// A copy of a bitmap's pixels (0xAARRGGBB, top row first); false for an unknown one.
bool GetBitmapPixels(HBITMAP bitmap, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

constexpr uint32_t SRCCOPY = 0x00CC0020;
// Copies a rectangle between contexts (windows and memory alike); only SRCCOPY is drawn.
bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop);

enum class GdiCall { BeginPaint, EndPaint, FillRect, FrameRect, DrawText, BitBlt };

struct GdiRecord {
  GdiCall call;
  RECT rect;          // the painted rectangle (BeginPaint: the part to paint)
  HBRUSH brush = kNoBrush;
  std::string text;   // DrawText only
  UINT format = 0;    // DrawText only
};

// What was drawn into a window, oldest first; at most kGdiRecordLimit entries are kept per window, the oldest
// dropped first, so a window painted forever does not grow memory.
constexpr size_t kGdiRecordLimit = 256;
std::vector<GdiRecord> GdiRecordsOf(HWND hwnd);
void ClearGdiRecords(HWND hwnd);

}  // namespace platform
